// HarvoClient: the program entry. Decides whether this process runs at all,
// installs the crash handler, keeps a single instance, then builds and starts
// the application object and runs the event loop.
#include "appdata.h"
#include "crashdump.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "instancelock.h"
#include "localtimezone.h"
#include "login/login.h"
#include "qtsingleapplication.h"
#include "setup/autosetup.h"
#include "setup/syncsetupsteps.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSqlDatabase>

#include <cstdio>
#include <memory>

namespace {

// Beside 35, another instance running: this one cannot tell whether one runs.
constexpr int InstanceLockRefused = 36;

// Before any Qt object exists: the names give the settings file and the data folder.
void setProgramNames()
{
    WhiteLabel *brand = WhiteLabel::instance();
    QCoreApplication::setOrganizationDomain(brand->orgDomain());
    QCoreApplication::setOrganizationName(brand->orgName());
    QCoreApplication::setApplicationName(brand->appName());
}

bool read_desktop_scaling_switch()
{
    return HCSettings::readDesktopScaling(HCSettings::settingsFilePath(
        QCoreApplication::organizationName(), QCoreApplication::applicationName()));
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread: it sets the environment.
    platform::pinLocalTimeZone();
    setProgramNames();
    // An installer's unattended set-up owns the computer until it is done.
    if (hauth::isAutosetupRunning())
        return 0;
    // The dump folder is fixed now: the handler cannot look it up while crashing.
    // It is found without recording the choice in the settings: an unattended
    // set-up may yet leave them alone, and a second instance must write
    // nothing. The start records it (the same folder) once it runs.
    const bool unattended = argc == 3 && qstrcmp(argv[1], "--autosetup") == 0;
    const QString dataFolder = hauth::autosetup::data_folder();
    platform::install_crash_handler(dataFolder + QStringLiteral("/log"));

    if (read_desktop_scaling_switch()) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    }

    QtSingleApplication app(argc, argv, true);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(HarvoClientVersion));
    // Qt's SQL driver registry adds its clean-up routine on first use without
    // a lock. Two threads opening their first database at the same moment
    // add it twice, and the application object's destructor then keeps
    // running it for ever. Its first use is made here, before any thread.
    QSqlDatabase::drivers();
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // A lock the runtime folder refuses is no sign of another instance.
    if (app.isRefused()) {
        fprintf(stderr, "%s\n", qPrintable(app.refusal()));
        return InstanceLockRefused;
    }
    if (argc == 3 && app.isRunning()) {
        qDebug("an instance of the application is already running");
        return 35;
    }
    // The runtime folder is one session's: a client of another session (su,
    // ssh, cron) finds it free. The data folder's lock, held until main
    // returns, keeps such a second client off the same databases.
    std::unique_ptr<InstanceLock> dataFolderLock;
    if (!app.isRunning()) {
        QDir().mkpath(dataFolder);
        dataFolderLock = std::make_unique<InstanceLock>(platform::dataFolderLockPath(dataFolder));
        const InstanceLock::State state = dataFolderLock->acquire();
        if (state == InstanceLock::Held) {
            fprintf(stderr,
                "Another instance of the application is running on the data folder %s: this one ends.\n",
                qPrintable(QDir::toNativeSeparators(dataFolder)));
            if (argc == 3) {
                qDebug("an instance of the application is already running");
                return 35;
            }
            return 0;
        }
        // A folder that cannot hold the lock cannot hold the databases
        // either: the start tells that in its own words.
        if (state == InstanceLock::Refused)
            fprintf(stderr, "%s\n", qPrintable(dataFolderLock->refusal()));
    }

    // Both the unattended set-up and the wizard's requests make backup
    // folders and the sync folder.
    HSync::SyncSetupSteps::install();
    if (unattended) {
        hauth::autosetup setup { QByteArray(argv[2]) };
        const int code = setup.run();
        if (code != 0)
            return code;
        qDebug("starting autosetup eventloop");
        return QCoreApplication::exec();
    }

    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("Show yourself!"), 5000);
        fputs("Warning : Cannot launch already existing application. Asking to raise running application's "
              "window\n",
            stderr);
        return 0;
    }

    int result = 0;
    {
        HarvoClient client;
        QObject::connect(
            &app, &QtSingleApplication::messageReceived, &client, &HarvoClient::message_received);
        QObject::connect(
            &app, &QtSingleApplication::external_quit_called, &client, &HarvoClient::external_quit_called);
        client.start();
        result = QApplication::exec();
    }
    hauth::login::release();
    return result;
}
