/*
 * Stands between the updater and the user: check results come in through answer(), which installs,
 * offers or stays silent, and failed installs come back as a tray message. The updater is handed
 * over by watch(), which has to run before answer(). Checks pause while an offer is open and go on
 * when it is put off. The tray icon is hidden before an install the user agreed to and shown again
 * if the install fails.
 */
#include "update/updateoffer.h"

#include "applicationstate.h"
#include "hcsettings.h"
#include "logger.h"
#include "maintenance/updatereadydialog.h"
#include "placeonscreen.h"
#include "timeutils.h"
#include "tray/hcsystemtray.h"
#include "update/clientupdater.h"
#include "whitelabel.h"

#include <QCoreApplication>

namespace {

// The application's log and its texts, as they were before the offer had a class.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

void tellDisabled(const QString &text)
{
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(QCoreApplication::translate("HarvoClient", "Client requires update"), text, {},
            Harvo::TrayMessage::Notice));
}

} // namespace

UpdateOffer::UpdateOffer(QObject *parent)
    : QObject(parent)
{
}

UpdateOffer::~UpdateOffer()
{
    // The dialog's callback holds this object's pointer and must not be called after it is gone.
    closeOffer();
}

void UpdateOffer::closeOffer()
{
    // The QPointer is null if no offer was made or the dialog has already been destroyed, and
    // deleting null does nothing.
    delete m_dialog.data();
}

void UpdateOffer::watch(ClientUpdater *updater)
{
    m_updater = updater;
    // Tied to this object, so the connection ends with it.
    connect(m_updater, &ClientUpdater::updateError, this, [](Error err) {
        log().warn(QStringLiteral("Update not installed: %1").arg(err.message()));
        // The install hid the icon; the message needs it back.
        if (HCSystemTray *tray = tray_icon())
            tray->showIcon();
        Harvo::ApplicationState::postTrayMessage(
            Harvo::TrayMessage(QCoreApplication::translate("HarvoClient", "An error occured"),
                QCoreApplication::translate("HarvoClient",
                    "The update could not be applied properly : %1\nPlease try downloading and installing "
                    "the latest version manually")
                    .arg(err.message()),
                {}, Harvo::TrayMessage::Notice));
    });
    // Until startup is done, a newer version is recorded in the settings as the startup mode;
    // afterwards the mode is left alone.
    m_updater->setCheckCallback([](bool newer, ClientVersion) {
        if (newer && HCSettings::instance()->startupMode() != StartupDone) {
            log().trace(QStringLiteral("newversion startup mode"));
            HCSettings::instance()->setStartupMode(StartupNewVersion);
        }
    });
    // Without a tray there is no idle signal, and this object does not start or stop checks by
    // idleness.
    if (HCSystemTray *tray = tray_icon()) {
        connect(tray, &HCSystemTray::idle, m_updater, [this](bool idle) {
            if (idle)
                m_updater->start();
            else
                m_updater->stop();
        });
    }
}

void UpdateOffer::answer(bool newversion, const ClientVersion &version)
{
    // The setting that disallows updates holds for forced ones too.
    if (!newversion || !HCSettings::instance()->updatesAllowed())
        return;
    // Goes around the signal, the waiting time and the dialog: nobody is asked.
    if (version.forced) {
        log().info(QStringLiteral("Forcing update as requested"));
        m_updater->install();
        return;
    }
    // Comes before the tests below, so listeners hear of the version even when no dialog follows.
    emit versionFound(version);
    // Counts only once the user has put an offer off. With dialogTime() at 1000, a check at 1360
    // stays quiet and one at 1361 may offer again.
    if (m_deferred && currentTimeSecs() - UpdateReadyDialog::dialogTime() < 361)
        return;
    if (UpdateReadyDialog::isDialogOpen()) {
        log().info(QStringLiteral("Already visible"));
        return;
    }
    offer(version);
}

void UpdateOffer::offer(const ClientVersion &version)
{
    // No further check results are wanted while the user decides. Putting the offer off starts the
    // checks again; accepting it goes to the install instead.
    m_updater->stop();
    log().info(QStringLiteral("New version on interval. %1").arg(version.toString()));
    auto *dialog = new UpdateReadyDialog(version, WhiteLabel::instance()->productName(), [this](bool now) {
        if (now) {
            if (HCSystemTray *tray = tray_icon())
                tray->hide();
            m_updater->install();
            return;
        }
        // Stays set for the life of this object, so every later offer respects the waiting time.
        m_deferred = true;
        log().trace(QStringLiteral("Defering update... "));
        m_updater->start();
    });
    // Kept so that closeOffer can remove the dialog before it is answered.
    m_dialog = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    placeOnScreen(dialog);
    dialog->show();
}

void UpdateOffer::installAsked()
{
    // The button can be pressed before watch() has handed over an updater.
    if (!m_updater)
        return;
    // Hiding the tray for an update that cannot start would leave a
    // running program without its icon; the offer comes once the files are in.
    if (!m_updater->isDownloaded()) {
        log().info(QStringLiteral("Update asked for before its files are downloaded"));
        m_updater->forceCheck();
        return;
    }
    // If the install fails, the updateError handler set up in watch() brings the icon back.
    if (HCSystemTray *tray = tray_icon())
        tray->hide();
    m_updater->install();
}

void UpdateOffer::remindDisabledClient()
{
    // The message below is shown even without an updater, as the client is disabled either way.
    if (m_updater)
        m_updater->forceCheck();
    tellDisabled(
        QCoreApplication::translate("HarvoClient", "This client version has been disabled. Please update."));
}

void UpdateOffer::updateDisabledClient()
{
    // Without an updater an empty version stands in and the test below ends at its first half. A
    // version equal to the running one is not newer and counts as no update.
    const ClientVersion found = m_updater ? m_updater->availableVersion() : ClientVersion();
    if (!m_updater || !found.isNewerThan(ClientVersion::parse(QCoreApplication::applicationVersion()))) {
        log().warn(QStringLiteral("No update availiable for disabled client."));
        // The button must not look dead: say so and look again.
        if (m_updater)
            m_updater->forceCheck();
        tellDisabled(QCoreApplication::translate(
            "HarvoClient", "No update is available yet. It is looked for again every few minutes."));
        return;
    }
    log().info(QStringLiteral("Updating from disabled client version:%1 to version:%2")
                   .arg(QCoreApplication::applicationVersion(), found.toString()));
    // A version can be known before its files are here; the user is then told to try again and
    // nothing is installed.
    if (!m_updater->isDownloaded()) {
        tellDisabled(QCoreApplication::translate(
            "HarvoClient", "Version %1 is still being downloaded. Please try again in a moment.")
                         .arg(found.toString()));
        return;
    }
    m_updater->install();
}
