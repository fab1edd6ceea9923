/*
 * Boils several inputs down to one status and shows it as icon colour, tool tip and first menu
 * line. The state slots store a fact (transition, exception, progress text, failed sync work) and
 * then call refresh(), which asks status(), statusText() and stateColour() afresh; news from the
 * problem lists passes through refreshProblems() first, which shows or hides the two problem
 * items. Menu clicks leave as signals, so Pause changes nothing here until setTransitionText()
 * reports back. The free functions at the end keep one tray per process, and tray_icon() gives
 * null until create_tray() has run.
 */
#include "hcsystemtray.h"

#include "backup/mountpointmodel.h"
#include "blocks/blockstate.h"
#include "logger.h"
#include "transformmodel.h"
#include "uploaderrormodel.h"
#include "whitelabel.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("TRAY"));
    return logger;
}

QIcon stateIcon(const QColor &colour)
{
    QPixmap pixmap(32, 32);
    // A new QPixmap holds undefined pixels; without the fill the corners around the disc could
    // show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    return QIcon(pixmap);
}

// Guards the pointer below, not the tray itself.
QMutex trayMutex;
HCSystemTray *theTray = nullptr;

} // namespace

HCSystemTray::HCSystemTray(QObject *parent)
    : QObject(parent)
{
    // Queued connections can only carry argument types that are registered with the meta-object
    // system.
    qRegisterMetaType<HarvoLinks>("HarvoLinks");
    qRegisterMetaType<Harvo::TrayMessage>("Harvo::TrayMessage");
    Count::registerMetaType();
    // Made without a parent, as a QMenu accepts only a widget as one and this class is a plain
    // QObject; the destructor deletes it.
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_status = m_menu->addAction(QString());
    m_status->setEnabled(false);
    m_backupProblem = m_menu->addAction(tr("Backup problem. Show details..."));
    connect(m_backupProblem, &QAction::triggered, this, &HCSystemTray::showBackupProblems);
    m_syncProblem = m_menu->addAction(tr("Synchronization problem. Show details..."));
    connect(m_syncProblem, &QAction::triggered, this, &HCSystemTray::showSyncProblems);
    m_backupProblem->setVisible(false);
    m_syncProblem->setVisible(false);
    m_menu->addSeparator();
    QAction *open = m_menu->addAction(tr("Open %1").arg(WhiteLabel::instance()->productName()));
    connect(open, &QAction::triggered, this, &HCSystemTray::showMainGui);
    m_pause = m_menu->addAction(tr("Pause"));
    // The same signal serves Pause and Resume, so a receiver has to look at transition() to tell
    // which one was meant.
    connect(m_pause, &QAction::triggered, this, &HCSystemTray::paused);
    QAction *about = m_menu->addAction(tr("About"));
    connect(about, &QAction::triggered, this, &HCSystemTray::showAbout);
    m_menu->addSeparator();
    m_quit = m_menu->addAction(tr("Quit"));
    connect(m_quit, &QAction::triggered, this, &HCSystemTray::quit);

    m_icon = new QSystemTrayIcon(this);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &HCSystemTray::messageClicked);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the context menu, must not raise the
        // main window.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit showMainGui();
    });
    // Comes last because refresh() writes to the actions and the icon made above.
    refresh();
}

HCSystemTray::~HCSystemTray()
{
    delete m_menu;
}

// The first match wins, so the order of the tests is the order of urgency: a paused client with 3
// waiting uploads reports PausedStatus, not BackupProblem. The tests after the switch are reached
// only when no transition is under way and the client is not paused.
HCSystemTray::Status HCSystemTray::status() const
{
    if (m_exception)
        return Problem;
    if (m_patching)
        return Patching;
    if (m_initializing)
        return Initializing;
    switch (m_transition) {
    case Starting:
        return Connecting;
    case Pausing:
        return PausingStatus;
    case Paused:
        return PausedStatus;
    case Resuming:
        return ResumingStatus;
    case Quitting:
    case Stopping:
        return QuittingStatus;
    default:
        break;
    }
    if (m_uploadErrors && !m_uploadErrors->serviceReachable())
        return ServiceUnreachable;
    if (!m_uploadText.isEmpty())
        return Uploading;
    if (!m_downloadText.isEmpty())
        return Downloading;
    if (!m_syncText.isEmpty())
        return SyncRetrying;
    if (m_syncProblems && m_syncProblems->countByKind().any())
        return SyncProblem;
    if (waitingUploads() > 0)
        return BackupProblem;
    // Tested last, as it walks the folder list and matters only when nothing else is going on.
    if (scheduleHolds())
        return ScheduleWaiting;
    return UpToDate;
}

// Picks its words from status(), so text and status agree as long as both are read from the same
// state.
QString HCSystemTray::statusText() const
{
    switch (status()) {
    case Problem:
        return m_exceptionText.isEmpty() ? tr("There is a problem") : m_exceptionText;
    case Patching:
        return tr("Patching client...");
    case Initializing:
        return tr("Starting...");
    case Connecting:
        return tr("Connecting...");
    case PausingStatus:
        return tr("Pausing...");
    case PausedStatus:
        return tr("Paused");
    case ResumingStatus:
        return tr("Resuming...");
    case QuittingStatus:
        return tr("Quitting...");
    case ServiceUnreachable:
        // Where files wait, that is said too: the retry comes once it answers.
        if (waitingUploads() == 1)
            return tr("The service cannot be reached. 1 file waits for a retry");
        if (waitingUploads() > 1)
            return tr("The service cannot be reached. %1 files wait for a retry").arg(waitingUploads());
        return tr("The service cannot be reached");
    case Uploading:
        return m_uploadText;
    case Downloading:
        return m_downloadText;
    case SyncRetrying:
        return m_syncText;
    case SyncProblem:
        return tr("Synchronization problem");
    case BackupProblem:
        // One file gets its own sentence, because the %1 form is worded for the plural.
        return waitingUploads() == 1
            ? tr("1 file is not backed up yet and waits for a retry")
            : tr("%1 files are not backed up yet and wait for a retry").arg(waitingUploads());
    case ScheduleWaiting:
        return tr("Scheduled for backup");
    case UpToDate:
        break;
    }
    return tr("Up to date");
}

// Follows its own, coarser order: red for an exception, grey for paused, blue for starting and
// other transitions, amber for trouble, green for the rest. Trouble beats progress here, so a
// download running while 2 uploads wait for a retry reads as downloading on an amber icon.
QColor HCSystemTray::stateColour() const
{
    const bool paused = m_transition == Paused || m_transition == Pausing;
    if (m_exception)
        return QColor(0xd0, 0x3b, 0x2f);
    // Has to come before the test for Running, which would otherwise colour a paused client blue.
    if (paused)
        return QColor(0x8a, 0x8a, 0x8a);
    if (m_initializing || m_transition != Running)
        return QColor(0x2f, 0x7d, 0xd0);
    if (!m_syncText.isEmpty() || waitingUploads() > 0
        || (m_uploadErrors && !m_uploadErrors->serviceReachable()))
        return QColor(0xe0, 0x8e, 0x1b);
    return QColor(0x2e, 0x9e, 0x4f);
}

int HCSystemTray::waitingUploads() const
{
    // A tray without an upload list counts as having no waiting files, so callers need no null
    // check.
    return m_uploadErrors ? m_uploadErrors->rowCount() : 0;
}

// One held folder is enough, even if others are up to date.
bool HCSystemTray::scheduleHolds() const
{
    if (!m_folders)
        return false;
    for (const Mountpoint &mp : m_folders->mountpoints()) {
        if (mp.status == Mountpoint::ScheduleWaiting)
            return true;
    }
    return false;
}

void HCSystemTray::setFolderModel(MountpointModel *folders)
{
    m_folders = folders;
    if (folders) {
        connect(folders, &QAbstractItemModel::dataChanged, this, &HCSystemTray::refresh);
        connect(folders, &QAbstractItemModel::layoutChanged, this, &HCSystemTray::refresh);
        connect(folders, &QAbstractItemModel::modelReset, this, &HCSystemTray::refresh);
    }
    refresh();
}

void HCSystemTray::setProblemModels(UploadErrorModel *uploadErrors, transformmodel *syncProblems)
{
    m_uploadErrors = uploadErrors;
    m_syncProblems = syncProblems;
    if (uploadErrors)
        connect(uploadErrors, &UploadErrorModel::errors_updated, this, &HCSystemTray::refreshProblems);
    if (syncProblems) {
        connect(syncProblems, &QAbstractItemModel::rowsInserted, this, &HCSystemTray::refreshProblems);
        connect(syncProblems, &QAbstractItemModel::rowsRemoved, this, &HCSystemTray::refreshProblems);
    }
    refreshProblems();
}

void HCSystemTray::refreshProblems()
{
    m_backupProblem->setVisible(m_uploadErrors && m_uploadErrors->rowCount() > 0);
    // Either source is enough: the summary from BlockStateUpdated() or an entry in the list of
    // sync problems.
    m_syncProblem->setVisible(
        !m_syncText.isEmpty() || (m_syncProblems && m_syncProblems->countByKind().any()));
    refresh();
}

// Reduces the counts to one line for the menu. A null state counts as no trouble and clears the
// line.
void HCSystemTray::BlockStateUpdated(std::shared_ptr<HSync::BlockState> state)
{
    const bool wasEmpty = m_syncText.isEmpty();
    QStringList lines;
    if (state) {
        const QList<QPair<int, QString>> counts {
            { state->uploads, tr("%1 files have not been properly uploaded. Retrying") },
            { state->deleteFolders, tr("%1 folders have not been properly deleted. Retrying") },
            { state->deleteFiles, tr("%1 files have not been properly deleted. Retrying") },
            { state->downloads + state->failedDownloads,
                tr("%1 files have not been properly downloaded. Retrying") },
            { state->capacity, tr("Your account is full: %1 files wait for space") },
            { state->missingRoots, tr("%1 files wait for their drive to come back") },
            { state->writeLocked, tr("%1 files wait until your account is unlocked") }
        };
        // The table order sets the priority. With deleteFolders 2 and capacity 5, two lines are
        // built and the one about the 2 folders is shown.
        for (const auto &count : counts) {
            if (count.first > 0)
                lines << count.second.arg(count.first);
        }
    }
    // value(0) yields an empty string for an empty list, where first() would not be allowed.
    m_syncText = lines.value(0);
    // Logs only the change between trouble and no trouble, so repeated reports with other counts
    // do not fill the log.
    if (wasEmpty && !m_syncText.isEmpty())
        log().error(QStringLiteral("SyncState Problem"));
    else if (!wasEmpty && m_syncText.isEmpty())
        log().trace(QStringLiteral("SyncState Resolved"));
    // Must follow the assignment of m_syncText, which decides whether the sync item is visible.
    refreshProblems();
}

void HCSystemTray::showIcon()
{
    m_icon->show();
}

void HCSystemTray::hide()
{
    // Drops the pending action, so a late click on an old balloon runs nothing.
    m_clickAction = nullptr;
    m_icon->hide();
}

void HCSystemTray::openUrl(QString url)
{
    // Only web addresses go to the browser; a scheme from elsewhere could start a program.
    const QUrl target(url);
    if (!target.isValid()
        || (target.scheme() != QLatin1String("https") && target.scheme() != QLatin1String("http"))) {
        // The query is left out of the log, since it may carry tokens or personal data.
        log().warn(QStringLiteral("Not opening %1").arg(target.toDisplayString(QUrl::RemoveQuery)));
        return;
    }
    // Also sent on the offscreen platform, where no browser is started, so the request can still
    // be observed there.
    emit urlOpened(url);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QDesktopServices::openUrl(target);
}

void HCSystemTray::receiveLinks(HarvoLinks links)
{
    m_links = links;
}

void HCSystemTray::setException(bool exception)
{
    setException(exception, QString());
}

void HCSystemTray::setException(bool exception, QString message)
{
    m_exception = exception;
    // Clearing the exception drops its text too; otherwise a later exception without a message
    // would show the old one.
    m_exceptionText = exception ? message : QString();
    refresh();
}

void HCSystemTray::setTransitionText(int state)
{
    // Values outside the enum are ignored and the last transition stays in force.
    if (state < Starting || state > BothEnabled)
        return;
    m_transition = state;
    refresh();
}

void HCSystemTray::setStartupMode(int mode)
{
    // Any mode other than 1 ends the patching display.
    const bool patching = mode == 1;
    if (patching == m_patching)
        return;
    m_patching = patching;
    refresh();
}

void HCSystemTray::endInitializing(bool done)
{
    // Works once: m_initializing is never set again, so later calls and calls with false do
    // nothing.
    if (done && m_initializing) {
        m_initializing = false;
        refresh();
    }
}

void HCSystemTray::showMessage(Harvo::TrayMessage message)
{
    log().debug(QStringLiteral("Message: %1").arg(message.title));
    // Only the latest message keeps its action, because a new message overwrites the one before,
    // even with an empty action.
    m_clickAction = message.action;
    m_icon->showMessage(message.title, message.message, QSystemTrayIcon::Information);
    emit messageShown(message.title, message.message);
}

// Shows the file being worked on: with 2 of 5 done the text is "Uploading 3 of 5 files", and at 5
// of 5 or a total of 0 it is cleared.
void HCSystemTray::uploadProgress(Count done, Count total, qint64 rate)
{
    Q_UNUSED(rate)
    const bool busy = total.count > 0 && done.count < total.count;
    m_uploadText = busy ? tr("Uploading %1 of %2 files").arg(done.count + 1).arg(total.count) : QString();
    // Equal values mean that the state has flipped, as m_idle is the opposite of busy. idle() is
    // thus sent once per change, not with every progress report; downloads do not touch it.
    if (busy == m_idle) {
        m_idle = !busy;
        emit idle(m_idle);
    }
    refresh();
}

void HCSystemTray::downloadProgress(Count done, Count total, qint64 rate)
{
    Q_UNUSED(rate)
    const bool busy = total.count > 0 && done.count < total.count;
    m_downloadText = busy ? tr("Downloading %1 of %2 files").arg(done.count + 1).arg(total.count) : QString();
    refresh();
}

void HCSystemTray::refresh()
{
    const Status now = status();
    const QString text = statusText();
    m_status->setText(text);
    m_icon->setToolTip(WhiteLabel::instance()->productName() + QStringLiteral(" - ") + text);

    const bool paused = m_transition == Paused || m_transition == Pausing;
    // While pausing, the item already reads Resume but stays disabled below until the client has
    // paused.
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    bool pauseEnabled = true;
    bool quitEnabled = true;
    switch (m_transition) {
    case Starting:
    case Pausing:
    case Resuming:
        pauseEnabled = false;
        break;
    case Quitting:
    case Stopping:
        // Once quitting has begun, neither action may be triggered again.
        pauseEnabled = false;
        quitEnabled = false;
        break;
    default:
        break;
    }
    m_pause->setEnabled(pauseEnabled);
    m_quit->setEnabled(quitEnabled);

    const QColor colour = stateColour();
    // Redrawn only when its colour changes: the folder list reports every second.
    if (colour.rgba() != m_iconColour) {
        // Starts at 0, which no opaque colour equals, so the first refresh draws the icon.
        m_iconColour = colour.rgba();
        m_icon->setIcon(stateIcon(colour));
    }
    // Listeners hear of real changes only; a new count within the same status changes the text and
    // is reported too.
    if (now != m_shownStatus || text != m_shownText) {
        m_shownStatus = now;
        m_shownText = text;
        emit statusChanged(now, text);
    }
}

void HCSystemTray::messageClicked()
{
    // Moved to a local first: the action may show another message, which would replace
    // m_clickAction while it is still running.
    if (auto action = std::move(m_clickAction))
        action();
}

// The constructor runs with the lock held, so nothing in it may call tray_icon(): a QMutex is not
// recursive and would deadlock.
HCSystemTray *create_tray()
{
    QMutexLocker lock(&trayMutex);
    if (!theTray)
        theTray = new HCSystemTray;
    return theTray;
}

HCSystemTray *tray_icon()
{
    QMutexLocker lock(&trayMutex);
    return theTray;
}

void show_tray()
{
    // Does nothing before create_tray(); tray_icon() has released the lock by the time showIcon()
    // runs.
    if (HCSystemTray *tray = tray_icon())
        tray->showIcon();
}
