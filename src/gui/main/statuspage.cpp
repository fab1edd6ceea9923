/*
 * Shows on one page whether the client is working, paused or in trouble. Progress reports, the
 * tray and the folder and restore models lead to refreshState(), which rebuilds the folder line,
 * the state line and the coloured dot from the current values. refreshProblems() alone decides
 * whether the two problem buttons are seen. While a tray is followed, its status decides the state
 * line; without one the page uses its own m_paused, m_uploading and m_downloading flags. Clicks
 * leave as signals, and the page itself pauses nothing.
 */
#include "statuspage.h"

#include "backup/mountpointmodel.h"
#include "downloadqueuemodel.h"
#include "transferstext.h"
#include "transformmodel.h"
#include "tray/hcsystemtray.h"
#include "uploaderrormodel.h"
#include "whitelabel.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

StatusPage::StatusPage(const GuiModels &models, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_icon(new QLabel(this))
    , m_state(new QLabel(this))
    , m_folders(new QLabel(this))
    , m_upload(new QLabel(this))
    , m_download(new QLabel(this))
    , m_backupProblems(new QPushButton(tr("Backup problem. Show details..."), this))
    , m_syncProblems(new QPushButton(tr("Synchronization problem. Show details..."), this))
    , m_pause(new QPushButton(this))
{
    setObjectName(QStringLiteral("statusPage"));
    m_icon->setObjectName(QStringLiteral("statusIcon"));
    m_state->setObjectName(QStringLiteral("statusState"));
    m_folders->setObjectName(QStringLiteral("statusFolders"));
    m_upload->setObjectName(QStringLiteral("statusUpload"));
    m_download->setObjectName(QStringLiteral("statusDownload"));
    m_backupProblems->setObjectName(QStringLiteral("backupProblems"));
    m_syncProblems->setObjectName(QStringLiteral("syncProblems"));
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(WhiteLabel::instance()->productName(), this);
    QFont big = title->font();
    // Relative to the label's own font: 10 points become 18.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    title->setFont(big);
    QFont state = m_state->font();
    state.setPointSizeF(state.pointSizeF() * 1.3);
    m_state->setFont(state);
    m_state->setWordWrap(true);
    layout->addWidget(title);
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(m_icon);
    stateRow->addWidget(m_state, 1);
    layout->addLayout(stateRow);
    layout->addWidget(m_folders);
    layout->addSpacing(12);
    layout->addWidget(m_upload);
    layout->addWidget(m_download);
    layout->addSpacing(12);
    for (QPushButton *problem : { m_backupProblems, m_syncProblems }) {
        problem->setFlat(true);
        problem->setStyleSheet(QStringLiteral("color: #c0392b; text-align: left;"));
        layout->addWidget(problem, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    auto *queues = new QPushButton(tr("Restore jobs..."), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(queues);
    buttons->addStretch(1);
    buttons->addWidget(m_pause);
    layout->addLayout(buttons);

    connect(m_pause, &QPushButton::clicked, this, &StatusPage::pauseToggled);
    connect(m_backupProblems, &QPushButton::clicked, this, &StatusPage::showBackupProblems);
    connect(m_syncProblems, &QPushButton::clicked, this, &StatusPage::showSyncProblems);
    connect(queues, &QPushButton::clicked, this, &StatusPage::showDownloadQueues);
    // The models this page reads may be null, so they are checked here and again where they are
    // read.
    if (m_models.uploadErrors)
        connect(m_models.uploadErrors, &UploadErrorModel::errors_updated, this, &StatusPage::refreshProblems);
    if (QAbstractItemModel *problems = m_models.syncProblems) {
        connect(problems, &QAbstractItemModel::rowsInserted, this, &StatusPage::refreshProblems);
        connect(problems, &QAbstractItemModel::rowsRemoved, this, &StatusPage::refreshProblems);
    }
    if (DownloadQueueModel *queues = m_models.downloadQueues) {
        connect(queues, &DownloadQueueModel::job_ended, this, &StatusPage::refreshState);
        connect(queues, &DownloadQueueModel::job_retrying, this, &StatusPage::refreshState);
        connect(queues, &QAbstractItemModel::rowsRemoved, this, &StatusPage::refreshState);
    }
    if (QAbstractItemModel *folders = m_models.mountpoints) {
        connect(folders, &QAbstractItemModel::layoutChanged, this, &StatusPage::refreshState);
        connect(folders, &QAbstractItemModel::dataChanged, this, &StatusPage::refreshState);
    }
    // Gives the pause button its first text and, through refreshState(), fills the labels;
    // refreshProblems() then hides the buttons that have nothing to show. The signals report later
    // changes only, so both must run once here.
    setPaused(false);
    refreshProblems();
}

void StatusPage::followTray(HCSystemTray *tray)
{
    // Keeps a replaced tray from driving the page, and the same tray passed twice from calling
    // refreshState() twice for one change.
    if (m_tray)
        disconnect(m_tray, nullptr, this, nullptr);
    // A QPointer, so it turns null when the tray is destroyed, and the next refreshState() falls
    // back on the page's own flags.
    m_tray = tray;
    if (tray)
        connect(tray, &HCSystemTray::statusChanged, this, &StatusPage::refreshState);
    refreshState();
}

void StatusPage::setPaused(bool paused)
{
    m_paused = paused;
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    m_pause->setEnabled(true);
    refreshState();
}

void StatusPage::setPauseButtonState(const QString &text, bool enabled)
{
    // m_paused is left alone: only the button changes until setPaused() settles the state.
    m_pause->setText(text);
    m_pause->setEnabled(enabled);
}

void StatusPage::uploadProgress(Count completed, Count total, qlonglong bps)
{
    const QString text = transferText(tr("Uploading"), completed, total, bps, m_bits);
    // An empty text means idle: 2 of 10 files done gives a text and sets the flag, 10 of 10 gives
    // none and clears it.
    m_uploading = !text.isEmpty();
    m_upload->setText(text.isEmpty() ? tr("No uploads running") : text);
    refreshState();
}

void StatusPage::downloadProgress(Count completed, Count total, qlonglong bps)
{
    const QString text = transferText(tr("Downloading"), completed, total, bps, m_bits);
    // Kept apart from m_uploading, since both directions can run at once.
    m_downloading = !text.isEmpty();
    m_download->setText(text.isEmpty() ? tr("No downloads running") : text);
    refreshState();
}

void StatusPage::refreshProblems()
{
    // A null model counts as no problem. The button goes away again once the model has no rows
    // left.
    m_backupProblems->setVisible(m_models.uploadErrors && m_models.uploadErrors->rowCount() > 0);
    m_syncProblems->setVisible(m_models.syncProblems && m_models.syncProblems->countByKind().any());
}

void StatusPage::showColour(const QColor &colour)
{
    const QString name = colour.name();
    // refreshState() runs at each progress report, so an unchanged colour is not painted again.
    // name() gives a text such as #2e9e4f; before the first call the property is unset and reads
    // as an empty string, which matches no colour.
    if (m_icon->property("colour").toString() == name)
        return;
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 18, 18);
    // The painter has to let go of the pixmap before the label takes it.
    painter.end();
    m_icon->setPixmap(pixmap);
    m_icon->setProperty("colour", name);
}

void StatusPage::refreshState()
{
    int folders = 0;
    int files = 0;
    if (m_models.mountpoints) {
        // Two folders with 3 and 4 confirmed files add up to "2 backup folders, 7 files backed
        // up".
        for (const Mountpoint &mp : m_models.mountpoints->mountpoints()) {
            ++folders;
            // Only what the service has confirmed, not every file the scans have seen.
            files += mp.counters().counts.value(Mountpoint::Confirmed).count;
        }
    }
    const QString folderText = folders == 1 ? tr("1 backup folder") : tr("%1 backup folders").arg(folders);
    const QString fileText = files == 1 ? tr("1 file backed up") : tr("%1 files backed up").arg(files);
    m_folders->setText(folderText + QStringLiteral(", ") + fileText);
    // Applies before the first progress report only; after that the progress slots have set a
    // text, which must not be overwritten here.
    if (m_upload->text().isEmpty())
        m_upload->setText(tr("No uploads running"));
    if (m_download->text().isEmpty())
        m_download->setText(tr("No downloads running"));
    // A restore that failed, or retries failed files, is not "Up to date".
    const int failedRestores = m_models.downloadQueues ? m_models.downloadQueues->failedJobs() : 0;
    // Also built when the count is 0, but each use below first tests that it is above 0.
    const QString restoreProblem = failedRestores == 1
        ? tr("A restore failed. See Restore jobs...")
        : tr("%1 restores failed. See Restore jobs...").arg(failedRestores);
    if (m_tray) {
        // Comes before the switch, so that the UpToDate case can replace the tray's colour.
        showColour(m_tray->stateColour());
        switch (m_tray->status()) {
        case HCSystemTray::UpToDate:
            if (failedRestores > 0) {
                showColour(QColor(0xe0, 0x8e, 0x1b)); // as the tray shows a problem to look at
                m_state->setText(restoreProblem);
            } else {
                m_state->setText(m_tray->statusText());
            }
            break;
        case HCSystemTray::Uploading:
            m_state->setText(tr("Backing up..."));
            break;
        case HCSystemTray::Downloading:
            m_state->setText(tr("Syncing..."));
            break;
        default:
            m_state->setText(m_tray->statusText());
            break;
        }
        // With a tray the page's own flags below have no say.
        return;
    }
    showColour(m_paused ? QColor(0x8a, 0x8a, 0x8a) : QColor(0x2e, 0x9e, 0x4f));
    // The order sets the priority: paused hides running transfers, an upload hides a download, and
    // a failed restore shows only when none of these holds.
    if (m_paused)
        m_state->setText(tr("Paused"));
    else if (m_uploading)
        m_state->setText(tr("Backing up..."));
    else if (m_downloading)
        m_state->setText(tr("Syncing..."));
    else
        m_state->setText(failedRestores > 0 ? restoreProblem : tr("Up to date"));
}
