/*
 * Builds the main window from a page list and a stack of pages, and wires the pages to the models
 * and to the window's own signals. The list's current row drives everything: it selects the page,
 * sets the title and is what currentPage() returns. Requests from the status and transfer pages
 * are passed on as signals, whereas reset and crash reports are handled here. The restore page is
 * started only when the window is first shown through showWindow().
 */
#include "hcgui.h"

#include "backupfolderspage.h"
#include "downloadmodel.h"
#include "downloadqueuemodel.h"
#include "hcsettings.h"
#include "reportcrashtask.h"
#include "reset/resetharvoevent.h"
#include "restore/restorepage.h"
#include "settingspage.h"
#include "statuspage.h"
#include "transferspage.h"
#include "tray/hcsystemtray.h"
#include "uploadmodel.h"
#include "whitelabel.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QThread>

hcGui::hcGui(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access, const GuiModels &models,
    const QString &dataFolder, QWidget *parent)
    : QMainWindow(parent)
    , m_nav(new QListWidget)
    , m_pages(new QStackedWidget)
    , m_status(new StatusPage(models))
    , m_folders(models.mountpoints ? new BackupFoldersPage(models.mountpoints, dataFolder) : nullptr)
    , m_restore(new RestorePage(std::move(api), access))
    , m_transfers(new TransfersPage(models))
    , m_settings(new SettingsPage)
    , m_access(access)
    , m_dataFolder(dataFolder.isEmpty() ? app_dir_path() : dataFolder)
    , m_confirm([this](const QString &title, const QString &text) {
        // No is the default button, so pressing Enter by habit does not confirm.
        return QMessageBox::warning(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    })
{
    setObjectName(QStringLiteral("hcGui"));
    const QString product = WhiteLabel::instance()->productName();
    setWindowTitle(product);
    m_nav->setObjectName(QStringLiteral("pageList"));
    // The order must match enum Page, whose values serve as row and stack index: Restore is 2 and
    // so the third entry. Without a mountpoint model an empty widget takes the second place, which
    // keeps the later indexes right.
    const QList<QPair<QString, QWidget *>> pages { { tr("Status"), m_status },
        { tr("Backup folders"), m_folders ? static_cast<QWidget *>(m_folders) : new QWidget },
        { tr("Restore"), m_restore }, { tr("Transfers"), m_transfers }, { tr("Settings"), m_settings } };
    for (const auto &page : pages) {
        m_nav->addItem(page.first);
        m_pages->addWidget(page.second);
    }
    m_nav->setFixedWidth(160);
    m_nav->setSpacing(3);
    m_nav->setFrameShape(QFrame::NoFrame);
    m_nav->setStyleSheet(QStringLiteral("QListWidget { background: palette(window); font-size: 11pt; }"
                                        "QListWidget::item { padding: 6px; }"));
    connect(m_nav, &QListWidget::currentRowChanged, m_pages, &QStackedWidget::setCurrentIndex);
    // Only the restore page adds its name to the title; the other pages show the product name
    // alone.
    connect(m_nav, &QListWidget::currentRowChanged, this, [this, product](int row) {
        setWindowTitle(row == Restore ? tr("%1 - Restore").arg(product) : product);
    });
    auto *central = new QWidget;
    auto *layout = new QHBoxLayout(central);
    layout->addWidget(m_nav);
    layout->addWidget(m_pages, 1);
    setCentralWidget(central);
    // Set after the connections above, so the first selection already passes through them.
    m_nav->setCurrentRow(Status);

    // The page tells the state the tray shows.
    m_status->followTray(tray_icon());
    connect(m_status, &StatusPage::pauseToggled, this, &hcGui::pauseToggled);
    connect(m_status, &StatusPage::showBackupProblems, this, &hcGui::showBackupProblems);
    connect(m_status, &StatusPage::showSyncProblems, this, &hcGui::showSyncProblems);
    connect(m_status, &StatusPage::showDownloadQueues, this, &hcGui::showDownloadQueues);
    connect(m_transfers, &TransfersPage::showDownloadQueues, this, &hcGui::showDownloadQueues);
    connect(m_settings, &SettingsPage::resetRequested, this, &hcGui::on_s_unlinkPushbutton_clicked);
    connect(m_settings, &SettingsPage::crashReporterRequested, this, &hcGui::show_crash_reporter);
    // Models may be absent, and each is connected only if it is there; its pages then simply get
    // no progress from it.
    if (UploadModel *uploads = models.uploads) {
        connect(uploads, &UploadModel::uploadProgress, m_status, &StatusPage::uploadProgress);
        connect(uploads, &UploadModel::uploadProgress, m_transfers, &TransfersPage::uploadProgress);
    }
    // The signal's first argument is dropped, as the restore page needs only the result.
    if (DownloadQueueModel *queues = models.downloadQueues)
        connect(queues, &DownloadQueueModel::job_ended, m_restore,
            [this](int, const RestoreJobResult &result) { m_restore->restoreEnded(result); });
    if (DownloadModel *downloads = models.downloads) {
        connect(downloads, &DownloadModel::downloadProgress, m_status, &StatusPage::downloadProgress);
        connect(downloads, &DownloadModel::downloadProgress, m_transfers, &TransfersPage::downloadProgress);
    }
    resize(960, 640);
}

// The list holds QPointers, which turn null when a finished task deletes itself. Deleting null
// does nothing, so no task is deleted twice.
hcGui::~hcGui()
{
    // A report still running stops its reporter's thread here, not at exit.
    for (const QPointer<HFTP::ReportCrashTask> &task : qAsConst(m_crashReports))
        delete task.data();
}

hcGui::Page hcGui::currentPage() const
{
    return Page(m_nav->currentRow());
}

void hcGui::showPage(Page page)
{
    m_nav->setCurrentRow(page);
}

void hcGui::setPaused(bool paused)
{
    m_status->setPaused(paused);
}

void hcGui::setPauseButtonState(const QString &text, bool enabled)
{
    m_status->setPauseButtonState(text, enabled);
}

void hcGui::setUseBits(bool bits)
{
    m_status->setUseBits(bits);
    m_transfers->setUseBits(bits);
}

// m_started limits the restore page's start to the first call; later calls only show the window
// and bring it to the front.
void hcGui::showWindow()
{
    show();
    raise();
    if (!m_started) {
        m_started = true;
        m_restore->start();
    }
}

// The page is chosen before the window is shown, so it does not appear on another page first.
void hcGui::showRestore()
{
    showPage(Restore);
    showWindow();
}

// Nothing is reset unless m_confirm returns true, so a function given to setConfirm() decides this
// too and must not be empty.
void hcGui::on_s_unlinkPushbutton_clicked()
{
    const QString product = WhiteLabel::instance()->productName();
    if (!m_confirm(tr("Reset %1").arg(product),
            tr("Do you really want to reset %1?").arg(product) + QStringLiteral("\n\n")
                + tr(
                    "This computer is signed out and its set-up is cleared. Nothing is backed up until it is "
                    "set up again.")))
        return;
    resetHarvoEvent::doReset();
}

void hcGui::show_crash_reporter(bool force)
{
    auto *task = new HFTP::ReportCrashTask(m_access, m_dataFolder, QThread::currentThread(), force, true);
    task->setCollectExtra(true);
    // Connected before start(), so a completion during that call is not missed. The task then
    // deletes itself through the event loop, not inside its own signal.
    connect(task, &HFTP::HftpTask::completed, task, &QObject::deleteLater);
    // Entries of tasks already gone are dropped here, which keeps the list from growing with each
    // report.
    m_crashReports.removeAll(nullptr);
    m_crashReports.append(task);
    // A task that did not start may never emit completed, so it is released here.
    if (!task->start())
        task->deleteLater();
}
