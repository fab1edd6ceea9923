/*
 * Shows the failed uploads in a table above a button that makes the model retry them all. The
 * widget keeps no error state of its own: the click goes straight to the model, and the button
 * follows the count the model reports back.
 */
#include "uploaderrorwidget.h"

#include "main/plainrowdelegate.h"
#include "uploaderrormodel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

UploadErrorWidget::UploadErrorWidget(UploadErrorModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_table(new QTableView(this))
    , m_retry(new QPushButton(tr("Retry all"), this))
{
    setObjectName(QStringLiteral("UploadErrorWidget"));
    setWindowTitle(tr("Backup problems"));
    m_table->setModel(model);
    m_table->setItemDelegate(new PlainRowDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    // The id and the full path are in the tool tip; the list shows name, attempts and error.
    m_table->setColumnHidden(0, true);
    m_table->setColumnHidden(1, true);
    // Hidden columns keep their numbers, so 2 is the first visible one and 4 takes the spare
    // width.
    m_table->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    m_table->setColumnWidth(2, 220);
    auto *text
        = new QLabel(tr("These files could not be backed up. They are tried again automatically."), this);
    text->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_retry, 0, Qt::AlignRight);
    connect(m_retry, &QPushButton::clicked, model, &UploadErrorModel::retryAll);
    connect(model, &UploadErrorModel::errors_updated, this,
        [this](int errors) { m_retry->setEnabled(errors > 0); });
    // The signal reports later changes only, so the first state comes from the rows already there.
    m_retry->setEnabled(model->rowCount() > 0);
    resize(640, 360);
}
