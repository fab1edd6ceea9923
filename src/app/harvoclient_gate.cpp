// The start gate and the start loop of the application object.
#include "harvoclient.h"

#include "account/accountmanager.h"
#include "applicationstate.h"
#include "clientcontext.h"
#include "engines/enginepair.h"
#include "hcsettings.h"
#include "logger.h"
#include "login/login.h"
#include "main/windowmanager.h"
#include "migration/patch.h"
#include "placeonscreen.h"
#include "push/hnote.h"
#include "push/pushrouter.h"
#include "reset/resetharvoevent.h"
#include "start/accountread.h"
#include "start/edition.h"
#include "start/startgate.h"
#include "tokens/store.h"
#include "tray/errorstation.h"
#include "tray/hcsystemtray.h"
#include "update/clientupdater.h"
#include "update/updateoffer.h"
#include "whitelabel.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

// Takes the application from its first update check to running components, and back to waiting
// when sign-in, account or connection fails. The update answer and the token result are reported
// to m_gate; the startup itself then migrates old data, reads the account and hands the outcome to
// application_start_loop. That loop either starts the components or leaves a continuation in
// m_onUnlockQueue or m_onConnectQueue. Later handlers read m_startedOk to tell a finished start,
// which only needs its components again, from one that must be rerun. Most steps continue in
// callbacks, so flags have to be set before the call whose callback reads them.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

#define HC_TRACE_SELF() log().trace(QString::fromLatin1(Q_FUNC_INFO))

void setStartupMode(StartupMode mode)
{
    HCSettings::instance()->setStartupMode(mode);
}

} // namespace

void HarvoClient::start_update_check()
{
    HCSettings *settings = HCSettings::instance();
    const QString brand = WhiteLabel::instance()->brandId();
    m_updater = new ClientUpdater(ClientVersion::parse(QCoreApplication::applicationVersion()), brand,
        settings->updateChannel(), settings->tempDir(), clientcontext::current().userAgent(), this);
    // The two-string arg() fills the lowest-numbered places first, so %2 takes the brand and %3
    // the channel although there is no %1.
    log().info(QStringLiteral("checking update channel %2/%3")
                   .arg(brand.toLower(), settings->updateChannel().toLower()));
    // Both listeners are attached before forceCheck(), so an answer that comes back at once is not
    // missed.
    connect(m_updater, &ClientUpdater::updateAvailiable, this, &HarvoClient::on_update_availiable);
    m_updateOffer->watch(m_updater);
    m_updater->forceCheck();
}

void HarvoClient::on_update_availiable(bool newversion, ClientVersion version)
{
    // The first answer opens the update half of the start gate.
    application_update_check_completed(newversion, version.toString());
    m_updateOffer->answer(newversion, version);
}

// Takes one of three ways on: setup for a client that has none, a new sign-in for one that still
// stores a password, or straight through the gate. The first two return early and open the gate
// from their callbacks.
void HarvoClient::application_update_check_completed(bool newversion, QString version)
{
    HC_TRACE_SELF();
    // A refused answer ends here, so a repeated update check cannot begin setup or sign-in again;
    // on_update_availiable still hands that answer to m_updateOffer.
    if (!m_gate->takeUpdateAnswer())
        return;
    if (newversion && HCSettings::instance()->updatesAllowed()) {
        log().info(
            QStringLiteral("%1 version was availliable: %2").arg(QString::fromLatin1(Q_FUNC_INFO), version));
        // Installing needs the updater; go on with this version meanwhile.
    } else {
        log().info(QStringLiteral("no new version availiable. starting application"));
    }
    // Tested before the stored password, because a client without setup gets its sign-in from the
    // setup wizard. Cancelling counts as an error here, so it quits the application too.
    if (!HCSettings::instance()->isSetupCompleted()) {
        start_setup([this](Error err) {
            if (err.code() != Error::NoError) {
                QCoreApplication::quit();
                return;
            }
            m_gate->passSetUp();
        });
        return;
    }
    // The password is cleared only after a successful sign-in. If the user gives up, it stays
    // stored and the next start asks again.
    if (!HCSettings::instance()->passwd().isEmpty()) {
        log().warn(QStringLiteral("pre hauth client detected. needs reauth"));
        const Error started = hauth::login::instance()->start(
            WhiteLabel::instance()->brandCode(), [this](Error err) { pre_hauth_signed_in(err); });
        // AlreadyStarted is not a failure: a sign-in is under way and the gate stays as it is.
        // Other start errors go through the same handler as a failed sign-in.
        if (started.code() != Error::NoError && started.code() != Error::AlreadyStarted)
            pre_hauth_signed_in(started);
        return;
    }
    m_gate->passUpdate();
}

// Handles both a sign-in that could not start and the answer of one that did. The hard stop is set
// before stop(), so the backup engine already carries it when the shutdown begins.
void HarvoClient::pre_hauth_signed_in(Error err)
{
    if (err.code() != Error::NoError) {
        if (Engine *backup = m_engines->backup())
            backup->setHardStop(true);
        stop();
        return;
    }
    log().debug(QStringLiteral("successfully authenticated after pre hauth client"));
    HCSettings::instance()->clearPasswd();
    m_gate->passUpdate();
}

// A failed token is reported as well and does not end the start: first_startup_finished asks
// tokenOk() and turns to the sign-in instead.
void HarvoClient::initial_token_loaded(bool ok)
{
    log().trace(QStringLiteral("%1 %2").arg(
        QString::fromLatin1(Q_FUNC_INFO), ok ? QStringLiteral("true") : QStringLiteral("false")));
    m_gate->tokenLoaded(ok);
}

// Runs again after a re-login that follows a failed start, so each run gets a Patch of its own.
// The signal is connected before start(), in case the patch finishes at once.
void HarvoClient::application_first_startup()
{
    HC_TRACE_SELF();
    // The older client's data is migrated before anything opens the databases.
    m_patch = std::make_shared<Patch>();
    connect(m_patch.get(), &Patch::finished, this, [this](Error err) { first_startup_finished(err); });
    m_patch->start();
}

// Also called by push_wait_over, with an empty error, to read the account again without another
// migration. A failed patch is only logged and the start goes on.
void HarvoClient::first_startup_finished(Error err)
{
    if (err.code() != Error::NoError)
        log().warn(QStringLiteral("Patch failed: %1").arg(err.message()));
    // The order matters: the start loop first sets m_startedOk to false, and the sign-in begun by
    // handle_auth_error reads that flag to decide on a full rerun.
    if (!m_gate->tokenOk()) {
        log().trace(QStringLiteral("Started with token fail"));
        start_hnote();
        application_start_loop(Error(Error::AuthenticationError, QString()));
        handle_auth_error();
        return;
    }
    // Created and connected once. Later passes only call start(), since connecting again would run
    // each handler twice for one answer.
    if (!m_accountRead) {
        m_accountRead = new StartAccountRead(network(), this);
        connect(m_accountRead, &StartAccountRead::read, this, [this](Error err) {
            start_hnote();
            application_start_loop(err);
        });
        connect(m_accountRead, &StartAccountRead::refused, this, [this](Error err) {
            start_hnote();
            application_start_loop(err);
            handle_auth_error();
        });
        connect(m_accountRead, &StartAccountRead::deviceRemoved, this,
            [this] { m_errorStation->device_deleted(); });
    }
    m_accountRead->start();
}

// Called with an empty error it completes the start; with another error it marks the client
// disconnected and chooses what to wait for: an unlock, a new sign-in or a connection. The waiting
// continuations call it again with an empty error.
void HarvoClient::application_start_loop(Error err)
{
    log().trace(QStringLiteral("%1 - %2").arg(QString::fromLatin1(Q_FUNC_INFO), err.message()));
    // Set before set_is_connected(false) below, whose stop callback would otherwise see a started
    // client and reconnect it at once.
    m_startedOk = err.code() == Error::NoError;
    HCSystemTray *tray = tray_icon();
    if (!m_startedOk) {
        if (tray)
            tray->setTransitionText(HCSystemTray::Running);
        set_is_connected(false);
        // A lock is tested first because a connection does not lift it. Its continuation waits in
        // m_onUnlockQueue, which on_start_everything runs.
        if (err.isLock()) {
            if (tray)
                emit tray->requestLinks();
            log().warn(QStringLiteral("starting locked. Waiting on unlock..."));
            m_onUnlockQueue.push_back([this] {
                set_is_connected(true);
                if (HCSettings::instance()->isPaused())
                    notify_started_paused();
                else
                    application_start_loop(Error());
            });
            return;
        }
        log().warn(QStringLiteral("starting disconnected. Waiting on connect..."));
        if (err.code() == Error::AuthenticationError)
            return; // the re-login decides what follows
        // run_connect_queue runs this once connected, while push_wait_over discards it and reads
        // the account again.
        m_onConnectQueue.push_back([this] {
            invoke_account_manager(&AccountManager::force_poke);
            if (HCSettings::instance()->isPaused())
                notify_started_paused();
            else
                application_start_loop(Error());
        });
        // Bounded: a channel that never connects must not hold the start.
        if (m_push)
            m_push->beginWait();
        return;
    }
    // Set by invalid_customer_group_for_client. The account manager and the components are then
    // left unstarted even though the account was read without error.
    if (m_groupMismatch) {
        log().warn(QStringLiteral("Aborting startup due to user group mismatch"));
        return;
    }
    if (tray)
        emit tray->requestLinks();
    // Besides its own work this requests the account's customer group, so a mismatch may still be
    // reported after the components have started.
    setup_intercom();
    invoke_account_manager(&AccountManager::start);
    if (tray)
        tray->setTransitionText(HCSystemTray::Running);
    setStartupMode(StartupDone);
    // The marker is written only when renaming succeeded, so a failed attempt is repeated by the
    // next successful start loop.
    if (HCSettings::instance()->hthValue(QStringLiteral("session_renamed")).isEmpty()
        && HCSettings::instance()->isSetupCompleted())
        rename_session();
    // A paused client must not go through poke(), which clears the pause once the components are
    // started.
    if (HCSettings::instance()->isPaused())
        notify_started_paused();
    else
        poke();
}

// The store is kept in a member because the answer arrives through a callback. That callback
// captures nothing of the client and touches only the settings.
void HarvoClient::rename_session()
{
    m_sessionStore = hauth::store::create();
    m_sessionStore->rename_session(HCSettings::instance()->devName(), [](Error err) {
        if (err.code() == Error::NoError)
            HCSettings::instance()->setHthValue(QStringLiteral("session_renamed"), QByteArrayLiteral("true"));
    });
}

// Passes the wizard's result to the given function, or the start error if the wizard could not be
// opened.
void HarvoClient::start_setup(std::function<void(Error)> after)
{
    HCSettings::instance()->clearHthValues();
    log().trace(QStringLiteral("starting setup"));
    const Error started = hauth::login::instance()->startSetup(
        WhiteLabel::instance()->brandCode(), [after](Error err) {
            // A cancelled setup is the user's choice, so it shows no tray message; the caller
            // still receives it through after(err).
            if (err.code() == Error::Cancelled) {
                log().debug(QStringLiteral("setup was cancelled"));
            } else if (err.code() != Error::NoError) {
                log().error(QStringLiteral("unhandled error from setup wizard: %1").arg(err.message()));
                Harvo::ApplicationState::postTrayMessage(
                    Harvo::TrayMessage(tr("%1 application error").arg(WhiteLabel::instance()->productName()),
                        err.message(), {}, Harvo::TrayMessage::Notice));
            } else {
                log().trace(QStringLiteral("setup completed"));
                HCSettings::instance()->setRunAtStartUp(true);
                // Recorded before after(err) opens the gate, because the start loop and
                // handle_auth_error both ask isSetupCompleted().
                HCSettings::instance()->setupCompleted();
            }
            after(err);
        });
    // A session already running answers later through its own completion.
    if (started.code() != Error::NoError && started.code() != Error::AlreadyStarted)
        after(started);
}

// Stops the components first and asks for the sign-in from their stop callback, so they are not
// running while credentials are replaced. A cancelled or failed sign-in stops the application;
// only the failure is logged as a warning.
void HarvoClient::handle_auth_error()
{
    // Before setup is complete, signing in belongs to start_setup, so nothing is stopped or asked
    // here.
    if (!HCSettings::instance()->isSetupCompleted()) {
        log().trace(QStringLiteral("%1 when not setup").arg(QString::fromLatin1(Q_FUNC_INFO)));
        return;
    }
    if (HCSystemTray *tray = tray_icon())
        tray->setException(true);
    stop_components([this] {
        const Error started
            = hauth::login::instance()->start(WhiteLabel::instance()->brandCode(), [this](Error err) {
                  if (err.code() != Error::NoError) {
                      if (err.code() != Error::Cancelled) {
                          log().warn(QStringLiteral("could not get new credentials : %1").arg(err.message()));
                          log().warn(QStringLiteral("stopping application"));
                      }
                      stop();
                      return;
                  }
                  // Read when the answer arrives. After a failed first token it is false and the
                  // whole startup is rerun. After a good start poke() restarts the components
                  // itself, since set_is_connected(true) below only logs when the flag is still
                  // set.
                  if (m_startedOk) {
                      log().debug(QStringLiteral("resolved auth. going back to normal"));
                      poke();
                  } else {
                      log().trace(QStringLiteral("resolved auth. rerunning startup"));
                      application_first_startup();
                  }
                  set_is_connected(true);
                  if (HCSystemTray *tray = tray_icon())
                      tray->setException(false);
              });
        if (started.code() != Error::NoError && started.code() != Error::AlreadyStarted) {
            log().warn(QStringLiteral("could not get new credentials : %1").arg(started.message()));
            stop();
        }
    });
}

// Acts only on a change of the shared connection flag. From false, a first call with true sets it
// and starts the components; a second call with true just logs.
void HarvoClient::set_is_connected(bool connected)
{
    log().trace(QStringLiteral("%1 %2").arg(
        QString::fromLatin1(Q_FUNC_INFO), connected ? QStringLiteral("true") : QStringLiteral("false")));
    const bool bit = Harvo::ApplicationState::isNetConnected();
    if (connected && bit) {
        log().trace(QStringLiteral("app already connected"));
    } else if (connected) {
        Harvo::ApplicationState::setNetConnected(true);
        // While paused only the flag changes; the components stay stopped.
        if (!HCSettings::instance()->isPaused()) {
            start_components([this] {
                log().info(QStringLiteral("app connected"));
                // The channel may have dropped while the components were starting, so it is asked
                // again and the start is undone if it is not ready.
                if (!push_ready()) {
                    log().info(QStringLiteral("disconnected while starting application. Stopping"));
                    set_is_connected(false);
                }
            });
        }
    } else if (bit) {
        // Cleared before the stop, so that the set_is_connected(true) in the callback is seen as a
        // change and not as already connected.
        Harvo::ApplicationState::setNetConnected(false);
        stop_components([this] {
            // Only a loss of the channel comes back by itself; a failed
            // start loop waits for its own continuation.
            if (m_startedOk && m_hnote && m_hnote->is_connected()) {
                log().trace(QStringLiteral("hnote connected while we were stopping. restarting now"));
                set_is_connected(true);
                return;
            }
            log().info(QStringLiteral("app disconnected. waiting for connect..."));
        });
    } else {
        log().trace(QStringLiteral("app already disconnected"));
    }
}

// m_hnote stands for both objects here: wherever it is set, m_push must exist too.
void HarvoClient::start_hnote()
{
    HC_TRACE_SELF();
    HNote::setup_ok();
    if (!m_hnote)
        return;
    m_push->start();
}

// Ends the bounded wait for the push channel. With nothing queued, a started client is marked
// connected without the channel, while one waiting for an unlock or a sign-in is left alone.
void HarvoClient::push_wait_over()
{
    if (!m_onConnectQueue.empty()) {
        // The start waits for a connection: without the channel only the
        // service's answer can tell that it is reachable, so the account is
        // read again; that start loop queues its own wait if it fails again.
        m_onConnectQueue.clear();
        if (!isStopping())
            first_startup_finished(Error());
        return;
    }
    if (m_startedOk)
        set_is_connected(true);
}

bool HarvoClient::push_ready() const
{
    return m_push && m_push->ready();
}

void HarvoClient::run_connect_queue()
{
    if (!m_onConnectQueue.empty()) {
        std::vector<std::function<void()>> queue;
        // The queue is moved out before it is run, so a continuation can queue new work without
        // disturbing this loop; that work waits for the next connection.
        queue.swap(m_onConnectQueue);
        for (auto &continuation : queue)
            continuation();
        return;
    }
    if (m_startedOk)
        set_is_connected(true);
}

// Resumes as well as starts: the pause is lifted in the callback, once the components have been
// started.
void HarvoClient::poke()
{
    start_components([] {
        if (HCSettings::instance()->isPaused())
            HCSettings::instance()->setPaused(false);
    });
    if (HCSystemTray *tray = tray_icon())
        tray->setTransitionText(HCSystemTray::Running);
    invoke_account_manager(&AccountManager::poke);
}

void HarvoClient::notify_started_paused()
{
    // Replaces the StartupDone that the start loop has set just before calling this.
    setStartupMode(StartupPaused);
    const QString product = WhiteLabel::instance()->productName();
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(
        tr("%1 was started as paused").arg(product),
        tr("Synchronization will not continue until you resume %1").arg(product), [] {},
        Harvo::TrayMessage::Notice));
    if (HCSystemTray *tray = tray_icon())
        tray->setTransitionText(HCSystemTray::Paused);
}

void HarvoClient::invalid_customer_group_for_client(QString build_group, QString account_group)
{
    const Edition edition = Edition::of(account_group, HCSettings::instance()->language());
    // Set before the components are stopped and the dialog opens, so a start loop that runs
    // meanwhile already aborts.
    m_groupMismatch = true;
    log().error(QStringLiteral("Critical error. User group logged in [%1] is not compatibel with client [%2]")
                    .arg(account_group, build_group));
    if (HCSystemTray *tray = tray_icon())
        tray->setException(true);
    stop_components([] {});
    // Both the sign-in and the account check may find the mismatch: one question is enough.
    if (m_groupMismatchAsked)
        return;
    // exec() below keeps processing events, so a second report can arrive while the question is
    // open. It logs, stops the components and returns without another dialog.
    m_groupMismatchAsked = true;

    const QString product = WhiteLabel::instance()->productName();
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(Edition::withoutDoubleSpaces(
        tr("The %1 app is no longer compatible with your %2 account").arg(product, edition.product)));
    box.setInformativeText(Edition::withoutDoubleSpaces(
        tr("You are using a %1 app to backup and synchronize your files, but your %2 account is no longer "
           "compatible with this app\n\nPlease download a new app to continue")
            .arg(product, edition.product)));
    // The standard buttons only supply the return values: with their new texts, Ok means reset and
    // Close means download.
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Close);
    box.button(QMessageBox::Close)->setText(tr("Close application and download correct app"));
    box.button(QMessageBox::Ok)->setText(tr("Reset %1 and log in with a different user").arg(product));
    box.setDefaultButton(QMessageBox::Close);
    fitButtonsToScreen(&box);
    // The client may be destroyed while the dialog runs, so its members are touched again only
    // after this pointer is checked.
    QPointer<HarvoClient> self(this);
    const int answer = box.exec();
    if (!self)
        return;
    m_groupMismatchAsked = false;
    // A reset that cannot start is only logged, and the application stays open with its components
    // stopped. Any answer but Ok opens the download page and quits.
    if (answer == QMessageBox::Ok) {
        const Error err = startResetScript();
        if (err.code() != Error::NoError)
            log().error(QStringLiteral("Unable to start the reset: %1").arg(err.message()));
        return;
    }
    QDesktopServices::openUrl(QUrl(edition.page));
    QCoreApplication::quit();
}
