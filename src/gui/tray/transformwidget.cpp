/*
 * Lists the sync problems in a table with a Details button on each row, and explains one of them
 * in a panel below. A click on a row or its button leads to showDetails(), which fetches the row
 * from the model by id; closeDetails() hides the panel when that problem leaves the model.
 * m_shownId ties the two together, and placeButtons() runs again when rows change.
 */
#include "transformwidget.h"

#include "transformmodel.h"
#include "transformmodeliteminterface.h"
#include "transformmodelwidgetdelegate.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

TransformWidget::TransformWidget(transformmodel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_table(new QTableView(this))
    , m_details(new QLabel(this))
{
    setObjectName(QStringLiteral("TransformWidget"));
    setWindowTitle(tr("Synchronization problems"));
    m_table->setModel(model);
    m_table->setItemDelegate(new transformmodelwidgetdelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Modes are set per column, so the model must already be attached and supply these columns.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_table->setColumnWidth(1, 90);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_details->setWordWrap(true);
    m_details->setTextFormat(Qt::RichText);
    m_details->setFrameShape(QFrame::StyledPanel);
    m_details->setMargin(8);
    m_details->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(tr("These files and folders are not in sync. Sync tries again by itself."), this));
    layout->addWidget(m_table, 1);
    layout->addWidget(m_details);

    connect(m_details, &QLabel::linkActivated, this, &TransformWidget::linkActivated);
    connect(model, &transformmodel::removed_id, this, &TransformWidget::closeDetails);
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(model, signal, this, &TransformWidget::placeButtons);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TransformWidget::placeButtons);
    connect(m_table, &QTableView::clicked, this,
        [this](const QModelIndex &index) { showDetails(transformmodelwidgetdelegate::id(index)); });
    placeButtons();
    resize(620, 420);
}

void TransformWidget::placeButtons()
{
    m_model->forEachIndex(
        [this](const QModelIndex &index) {
            // Rows that already have a button keep it, so this can run after every change.
            if (m_table->indexWidget(index))
                return;
            auto *button = new QPushButton(tr("Details"));
            // The button remembers the id and not the index, because row numbers shift when other
            // problems come or go.
            const int id = transformmodelwidgetdelegate::id(index);
            connect(button, &QPushButton::clicked, this, [this, id] { showDetails(id); });
            // The table takes ownership of the button.
            m_table->setIndexWidget(index, button);
        },
        1);
}

void TransformWidget::showDetails(int id)
{
    transformmodeliteminterface *row = m_model->item(id);
    if (!row) {
        // The problem is no longer in the model. Passing the shown id closes whatever is open,
        // even if it belongs to another problem.
        closeDetails(m_shownId);
        return;
    }
    m_shownId = id;
    // Short text and path are escaped so that a name with & in it appears as written; the long
    // text goes in as rich text, so its links can reach linkActivated.
    m_details->setText(
        QStringLiteral("<b>%1</b><br>%2<br><br>%3")
            .arg(row->data(transformmodeliteminterface::ShortTextColumn, Qt::DisplayRole)
                     .toString()
                     .toHtmlEscaped(),
                row->data(transformmodeliteminterface::PathColumn, Qt::DisplayRole)
                    .toString()
                    .toHtmlEscaped(),
                row->data(transformmodeliteminterface::LongTextColumn, Qt::DisplayRole).toString()));
    m_details->show();
}

void TransformWidget::closeDetails(int id)
{
    // The removal of another problem leaves the panel alone, and -1 means that nothing is shown.
    if (id != m_shownId || id == -1)
        return;
    m_shownId = -1;
    m_details->hide();
}

void TransformWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        m_model->relayout();
    QWidget::changeEvent(event);
}
