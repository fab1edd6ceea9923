// What the application does when its components report.
#include "harvoclient.h"

#include "engines/enginepair.h"
#include "engines/syncengine.h"
#include "front/sync.h"

#include "account/authaccountinfo.h"
#include "applicationstate.h"
#include "getlinksbycustomergrouptask.h"
#include "getlinksbyusernametask.h"
#include "harvolinks.h"
#include "hcsettings.h"
#include "hftpuser.h"
#include "localdiskwarnings.h"
#include "logger.h"
#include "main/windowmanager.h"
#include "notices/backupnotices.h"
#include "sizeutils.h"
#include "taskfactory.h"
#include "telemetry/attributepusher.h"
#include "telemetry/attributeworker.h"
#include "tray/errorstation.h"
#include "tray/hcsystemtray.h"
#include "update/clientupdater.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

// Carries out what the error station, the account data and the engines report, mostly by starting
// or stopping components and updating the tray. It shares its state with the startup:
// on_start_everything runs the continuations that a locked start left in m_onUnlockQueue, and the
// connection flag decides how components are restarted. Account updates are compared with
// m_lastAccountInfo to find new free space, and a customer group that differs from the build leads
// to the mismatch dialog. Several reactions are guarded by a flag or a filled set, because the
// same report can come more than once.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

void setTrayException(bool exception)
{
    if (HCSystemTray *tray = tray_icon())
        tray->setException(exception);
}

} // namespace

// With continuations waiting, the start itself was held by a lock and they finish it. With none,
// the client only needs its components back.
void HarvoClient::on_start_everything(std::function<void()> after)
{
    log().trace(
        QStringLiteral("start_everything called by errorstation. %1 callbacks").arg(m_onUnlockQueue.size()));
    setTrayException(false);
    if (m_onUnlockQueue.empty()) {
        // set_is_connected(true) would only log while the flag is already set, so in that case the
        // components are started directly.
        if (Harvo::ApplicationState::isNetConnected())
            start_components([] { log().info(QStringLiteral("Started after lock resolve")); });
        else
            set_is_connected(true);
    } else {
        std::vector<std::function<void()>> queue;
        // Swapped out first, so a continuation that meets another lock can queue itself again
        // without changing the list being run.
        queue.swap(m_onUnlockQueue);
        for (auto &continuation : queue)
            continuation();
    }
    // Runs without waiting for the components to finish starting, unlike the function given to
    // on_stop_everything.
    if (after)
        after();
}

void HarvoClient::on_stop_everything(std::function<void()> after)
{
    log().trace(QStringLiteral("stop_everything called by errorstation"));
    setTrayException(true);
    // The after-function runs once everything is closed (the reset needs that).
    stop_components([after] {
        if (after)
            after();
    });
}

// Stops the sync engine and leaves the backup alone. The stop's error is ignored, so the station
// gets its callback even if stopping failed.
void HarvoClient::on_stop_only_sync(std::function<void()> after)
{
    log().trace(QStringLiteral("stop_only_sync called by errorstation"));
    if (isSyncRunning()) {
        m_syncEngine->stop([after](Error) {
            if (after)
                after();
        });
        return;
    }
    // Stopped already: the station must not wait for ever.
    if (after)
        after();
}

// The hard stop must be on the backup engine before stop() begins the shutdown; there may be no
// backup engine, hence the test.
void HarvoClient::on_kill_application()
{
    log().trace(QStringLiteral("kill_application called by errorstation"));
    if (Engine *backup = m_engines->backup())
        backup->setHardStop(true);
    stop();
}

void HarvoClient::on_account_info_changed(const Harvo::AccountInfo &info)
{
    if (info.lockError.code() != Error::NoError)
        log().warn(QStringLiteral("processing lock error %1").arg(info.lockError.message()));
    // An error-free result is reported too, so the station also hears when no lock is left. Before
    // setup, or without a station, the report is dropped.
    if (HCSettings::instance()->isSetupCompleted() && m_errorStation)
        m_errorStation->report_lock_error(info.lockError, info);
}

// Retries failed transfers when space has grown, then checks that this device still belongs to the
// account. A capacity of -1 means unlimited.
void HarvoClient::on_account_updated(const Hftp::User &user)
{
    Harvo::AccountInfo info = Harvo::ApplicationState::accountInfo();
    info.merge(user);
    info.loaded = true;
    const auto freeSpace = [](const Harvo::AccountInfo &a) { return a.capacity - a.usage; };
    // Free space counts, not capacity alone: with capacity 100, usage falling from 90 to 40 raises
    // it from 10 to 60 and counts as growth. A change from 100 to -1 counts through the first
    // condition.
    const bool grew = (info.capacity == -1 && m_lastAccountInfo.capacity != -1)
        || (info.capacity != -1 && freeSpace(info) > freeSpace(m_lastAccountInfo));
    // A last capacity of 0 followed by a positive one is a first reading, not growth: from 0 with
    // no usage to 100 with 40 used, free space rises to 60 but nothing is retried.
    if (grew && (m_lastAccountInfo.capacity != 0 || info.capacity <= 0)) {
        const auto text = [&freeSpace](const Harvo::AccountInfo &a) {
            return a.capacity == -1 ? QStringLiteral("Unlimited") : formatBytes(freeSpace(a));
        };
        log().trace(QStringLiteral("Capacity increased. %1 => %2 retry sync errors")
                        .arg(text(m_lastAccountInfo), text(info)));
        if (isSyncRunning())
            m_sync->retry_errors();
        Engine *backup = m_engines->backup();
        if (backup && backup->isRunning())
            backup->retryErrors();
    }
    // Kept even if the device turns out to be missing, whereas the shared account info below is
    // updated only when the device is found.
    m_lastAccountInfo = info;
    const QString device = HCSettings::instance()->devName();
    if (user.hasDevice(device, Qt::CaseInsensitive)) {
        Harvo::ApplicationState::setAccountInfo(info);
        return;
    }
    log().trace(QStringLiteral("Device was deleted! [%1] not in [%2]").arg(device, user.deviceNamesText()));
    m_errorStation->device_deleted();
}

void HarvoClient::setup_intercom()
{
    // The filled set doubles as the mark that this has run, so repeated start loops do not start
    // the polling again.
    if (!m_intercomGroups.isEmpty())
        return;
    intercom::worker::start();
    for (const char *group :
        { "CUST", "WENDRA", "DOVREN", "TAMRIKCOM", "MARVOLA", "SORVIKA", "SORVIKA_DK", "VELMORA" })
        m_intercomGroups.insert(QString::fromLatin1(group));
    accountinfo::startPolling();
    push_intercom();
}

// Checks the account's group against the build and then sends the record for the listed groups.
// The reply may outlive the client, so it holds a guarded pointer.
void HarvoClient::push_intercom()
{
    log().trace(QStringLiteral("push_intercom"));
    QPointer<HarvoClient> self(this);
    accountinfo::request([self] {
        if (!self)
            return;
        const QString group = accountinfo::customerGroup();
        const QString build = WhiteLabel::instance()->brandCode();
        log().trace(QStringLiteral("Checking brand: %1 vs %2").arg(group, build));
        // A reply without a group tells nothing about the edition.
        if (!group.isEmpty() && group != build) {
            log().warn(QStringLiteral("Invalid account[%1] for client build[%2]").arg(group, build));
            self->invalid_customer_group_for_client(build, group);
            return;
        }
        // An empty group passes the mismatch test above but is not in the set, so it ends here and
        // nothing is sent.
        if (!self->m_intercomGroups.contains(group))
            return;
        const accountinfo::OriginRecord origin = accountinfo::current();
        intercom::data data;
        data.user_id = origin.user;
        data.desktop_version = origin.application;
        data.desktop_os = origin.computer;
        data.desktop_update_channel = origin.channel;
        log().trace(QStringLiteral("Pushing intercom: %1").arg(QString::fromUtf8(data.toJson())));
        intercom::worker::start();
        intercom::pusher::instance()->push(data);
    });
}

void HarvoClient::on_client_disabled()
{
    // Later reports stop here; otherwise each would add another timer and another connection to
    // the update button.
    if (m_disabled)
        return;
    m_disabled = true;
    log().warn(QStringLiteral("client has been disabled. Update required"));
    if (HCSystemTray *tray = tray_icon())
        tray->setException(true, tr("Client requires update"));
    if (m_windows) {
        connect(m_windows.get(), &WindowManager::update_button_clicked, this,
            [this] { update_disabled_client(); });
        m_windows->setUpdateRequired(
            tr("Client requires update"), tr("This client version has been disabled. Please update."));
    }
    stop_components([] {});
    auto *reminder = new QTimer(this);
    reminder->setInterval(m_disabledReminderMs);
    connect(reminder, &QTimer::timeout, this, [this] { remind_disabled_client(); });
    reminder->start();
    // Called directly because the timer first fires after a full interval.
    remind_disabled_client();
    // Asks for an update at once, as the user now needs one. The updater exists only after
    // start_update_check has run.
    if (m_updater)
        m_updater->forceCheck();
}

void HarvoClient::on_request_links()
{
    if (m_linksRequested)
        return;
    m_linksRequested = true;
    // Fixed now and captured below: setup may complete while the request runs, and the result must
    // be cast to the type that was started.
    const bool setUp = HCSettings::instance()->isSetupCompleted();
    // Children: a request still in flight when the client ends goes with it.
    QObject *const parent = this;
    Hftp::NetworkRequest *task = nullptr;
    if (setUp)
        task = Hftp::start_task<Hftp::GetLinksByUsernameTask>(
            HCSettings::instance()->uname(), network(), parent);
    else
        task = Hftp::start_task<Hftp::GetLinksByCustomerGroupTask>(
            WhiteLabel::instance()->brandCode(), network(), parent);
    // start_task always delivers one finished, so the guard is always cleared.
    connect(task, &Hftp::NetworkRequest::finished, this, [this, task, setUp](int) {
        m_linksRequested = false;
        HarvoLinks links;
        if (setUp)
            links = static_cast<Hftp::GetLinksByUsernameTask *>(task)->result();
        else
            links = static_cast<Hftp::GetLinksByCustomerGroupTask *>(task)->result();
        if (HCSystemTray *tray = tray_icon())
            tray->receiveLinks(links);
        // Deleted later because this code runs inside the task's own signal.
        task->deleteLater();
    });
}

void HarvoClient::new_error(Error err, QString context)
{
    log().warn(QStringLiteral("NEW ERR: %1 (%2)").arg(err.message(), context));
    // New and repeated errors both go through here, so a disk warning does not depend on which
    // kind is reported first.
    localdisk::warnOnce(err, context);
    if (err.code() == Error::CapacityError)
        log().warn(QStringLiteral("Checking if account is full"));
    else if (err.isLock())
        log().warn(err.isReadLock() ? QStringLiteral("Checking if read locked")
                                    : QStringLiteral("Checking if write locked"));
}

void HarvoClient::repeat_error(Error err, QString context)
{
    log().warn(QStringLiteral("REP ERR: %1 (%2)").arg(err.message(), context));
    localdisk::warnOnce(err, context);
}

// Blocks its caller until the user closes the box, while events are still handled, so other
// reports can arrive in the meantime.
void HarvoClient::display_error(QString title, QString message)
{
    log().error(QStringLiteral("MSG::\n%1\n%2").arg(title, message));
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(title);
    box.setIcon(QMessageBox::Warning);
    box.setInformativeText(message);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// This and the next three methods pass their reports on unfiltered, zero counts included, so
// m_backupNotices decides what to show.
void HarvoClient::backup_finished(QString mountpointname, Count count)
{
    Q_UNUSED(mountpointname)
    m_backupNotices->backupFinished(count);
}

void HarvoClient::UploadFinishedReport(Count completed, Count errors)
{
    m_backupNotices->uploadsFinished(completed, errors);
}

void HarvoClient::upload_error_model_updated(int errorcount)
{
    m_backupNotices->errorsUpdated(errorcount);
}

void HarvoClient::show_capacity_error_dialog()
{
    m_backupNotices->showCapacityNotice();
}
