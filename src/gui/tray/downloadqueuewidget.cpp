#include "downloadqueuewidget.h"

#include "downloadqueuemodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

DownloadQueueWidget::DownloadQueueWidget(DownloadQueueModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_table(new QTableView(this))
{
    setObjectName(QStringLiteral("DownloadQueueWidget"));
    setWindowTitle(tr("Restore jobs"));
    m_table->setModel(model);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The folders elide in the middle (tool tips hold them whole); the result gets the room.
    for (const int column : { 1, 2 }) {
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Interactive);
        m_table->setColumnWidth(column, 190);
    }
    m_table->horizontalHeader()->setSectionResizeMode(DownloadQueueModel::StatusColumn, QHeaderView::Stretch);
    auto *layout = new QVBoxLayout(this);
    auto *about = new QLabel(tr("Files being restored from the service. Finished jobs leave after ten "
                                "minutes; jobs with failed files stay until they are cleared."),
        this);
    about->setWordWrap(true);
    layout->addWidget(about);
    layout->addWidget(m_table, 1);
    connect(model, &DownloadQueueModel::rows_updated, this, &DownloadQueueWidget::refreshLayout);
    connect(model, &QAbstractItemModel::layoutChanged, this, &DownloadQueueWidget::refreshLayout);
    connect(model, &QAbstractItemModel::rowsInserted, this, &DownloadQueueWidget::refreshLayout);
    connect(model, &QAbstractItemModel::dataChanged, this, &DownloadQueueWidget::refreshLayout);
    refreshLayout();
    m_table->setTextElideMode(Qt::ElideMiddle);
    resize(1100, 320);
}

void DownloadQueueWidget::refreshLayout()
{
    m_model->forEachIndex(
        [this](const QModelIndex &index) {
            const DownloadQueueModel::Queue *queue = m_model->queueAt(index.row());
            if (!queue)
                return;
            const int id = queue->id;
            const bool complete = m_model->isComplete(id);
            auto *cell = qobject_cast<QWidget *>(m_table->indexWidget(index));
            if (!cell) {
                cell = new QWidget;
                auto *row = new QHBoxLayout(cell);
                row->setContentsMargins(2, 0, 2, 0);
                auto *abort = new QPushButton(tr("Abort"), cell);
                abort->setObjectName(QStringLiteral("abort"));
                auto *clear = new QPushButton(tr("Clear"), cell);
                clear->setObjectName(QStringLiteral("clear"));
                row->addWidget(abort);
                row->addWidget(clear);
                connect(abort, &QPushButton::clicked, this, [this, id] { m_model->abort(id); });
                connect(clear, &QPushButton::clicked, this, [this, id] { m_model->clearQueue(id); });
                m_table->setIndexWidget(index, cell);
            }
            cell->findChild<QPushButton *>(QStringLiteral("abort"))->setEnabled(!complete);
            cell->findChild<QPushButton *>(QStringLiteral("clear"))->setEnabled(complete);
        },
        5);
    m_table->resizeColumnToContents(5);
}
