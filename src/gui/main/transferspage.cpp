/*
 * Lists uploads above downloads, each in a table with a line of totals. makeTable() puts the model
 * straight into the view, and a TransferProgressDelegate then asks that same model, by row number,
 * for the progress to paint. The progress slots change only the lines of totals; the rows come
 * from the models.
 */
#include "transferspage.h"

#include "downloadmodel.h"
#include "transferprogressdelegate.h"
#include "transferstext.h"
#include "uploadmodel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

TransfersPage::TransfersPage(const GuiModels &models, QWidget *parent)
    : QWidget(parent)
    , m_uploads(makeTable(models.uploads))
    , m_downloads(makeTable(models.downloads))
    , m_uploadCounter(new QLabel(tr("No uploads running"), this))
    , m_downloadCounter(new QLabel(tr("No downloads running"), this))
{
    setObjectName(QStringLiteral("transfersPage"));
    if (UploadModel *uploads = models.uploads) {
        // A view does not own its delegate, so the table is made its parent. The lambdas keep a
        // plain pointer to the model, which must outlive the table.
        m_uploads->setItemDelegate(new TransferProgressDelegate(
            UploadModel::ProgressColumn, [uploads](int row) { return uploads->progressAt(row); },
            [uploads](int row) {
                const UploadData *item = uploads->itemAt(row);
                return item
                    && (item->action == UploadData::Uploading || item->action == UploadData::Checksumming);
            },
            m_uploads));
    }
    if (DownloadModel *downloads = models.downloads) {
        m_downloads->setItemDelegate(new TransferProgressDelegate(
            DownloadModel::ProgressColumn, [downloads](int row) { return downloads->progressAt(row); },
            [downloads](int row) { return downloads->isActiveAt(row); }, m_downloads));
    }
    auto *layout = new QVBoxLayout(this);
    auto *uploadTitle = new QLabel(QStringLiteral("<b>%1</b>").arg(tr("Uploads")), this);
    auto *downloadTitle = new QLabel(QStringLiteral("<b>%1</b>").arg(tr("Downloads")), this);
    layout->addWidget(uploadTitle);
    layout->addWidget(m_uploadCounter);
    // The tables share the spare height 3 to 2: 500 pixels would split into about 300 and 200.
    layout->addWidget(m_uploads, 3);
    layout->addWidget(downloadTitle);
    layout->addWidget(m_downloadCounter);
    layout->addWidget(m_downloads, 2);
    auto *queues = new QPushButton(tr("Restore jobs..."), this);
    connect(queues, &QPushButton::clicked, this, &TransfersPage::showDownloadQueues);
    layout->addWidget(queues, 0, Qt::AlignRight);
}

// Runs in the constructor's initialiser list, before the later members are set, so it must not
// read them.
QTableView *TransfersPage::makeTable(QAbstractItemModel *model)
{
    auto *table = new QTableView(this);
    // No proxy stands in between, so a row of the view is the same row in the model. The delegates
    // rely on this; a sorting proxy would make them show another row's progress.
    table->setModel(model);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(false);
    // Without a model the header has no sections to set up. Column 0 takes the width the others
    // leave.
    if (model) {
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        table->setColumnWidth(1, 120);
        table->setColumnWidth(2, 140);
    }
    return table;
}

void TransfersPage::uploadProgress(Count completed, Count total, qlonglong bps)
{
    const QString text = transferText(tr("Uploading"), completed, total, bps, m_bits);
    // An empty text means that there is nothing to do or that all files are done.
    m_uploadCounter->setText(text.isEmpty() ? tr("No uploads running") : text);
}

void TransfersPage::downloadProgress(Count completed, Count total, qlonglong bps)
{
    const QString text = transferText(tr("Downloading"), completed, total, bps, m_bits);
    m_downloadCounter->setText(text.isEmpty() ? tr("No downloads running") : text);
}
