/*
 * Checks the settings store: getters with defaults, setters that write the ini file and send
 * signals, and what happens to values that cannot be used. init() gives each row a new folder and
 * store, and cleanup() takes them away. Many tables carry lambdas of type Action and Getter, so
 * one test body serves many settings. diskValue() reads the file as text to show what was written;
 * to plant raw values, a test closes the store, writes with a plain QSettings and opens the store
 * again. The shared instance, the client id and the data folder last for the whole process.
 */
#include "autostartentry.h"
#include "computername.h"
#include "hcsettings.h"
#include "ownmountnamespace.h"
#include "temptree.h"
#include "whitelabel.h"

#include <QtTest>

#include <sys/mount.h>

#include <atomic>
#include <functional>
#include <memory>

using Action = std::function<void(HCSettings &)>;
using Getter = std::function<QVariant(HCSettings &)>;
// Lets QVariant hold the functions, which the test table needs to store them in a column.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Getter)

namespace {

// Records the names of every signal of a sender, in the order they arrive.
class SignalRecorder : public QObject
{
public:
    // Connects by method number, so one recorder can follow all signals of a class without a slot
    // for each and without its own moc code.
    explicit SignalRecorder(QObject *sender)
    {
        const QMetaObject *meta = sender->metaObject();
        // The first number after QObject's own methods, hence free for the slots that this class
        // makes up.
        const int base = QObject::staticMetaObject.methodCount();
        // Starts at the methods the sender's own class declares, which leaves out inherited
        // signals such as destroyed().
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            // The list still lacks this signal, so its size is the index the name is about to get.
            // With a base of 5, for example, the third signal gets number 7. The direct connection
            // records it before the emitting call goes on, which keeps the order.
            QMetaObject::connect(sender, i, this, base + m_signals.size(), Qt::DirectConnection, nullptr);
            m_signals << QString::fromLatin1(method.name());
        }
    }

    int qt_metacall(QMetaObject::Call call, int id, void **args) override
    {
        // QObject takes its own method count off the number, so 7 with a base of 5 comes back as
        // 2, the index in m_signals. A negative result means that QObject has handled the call
        // itself.
        id = QObject::qt_metacall(call, id, args);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id < m_signals.size())
            names << m_signals.at(id);
        // Tells Qt that the call has been dealt with.
        return -1;
    }

    QStringList names;

private:
    // Signal names in order of connection; the position is what the made-up slot number leads back
    // to.
    QStringList m_signals;
};

// The recorder lives only for the length of the action, so signals from earlier preparation are
// not in the list. Repeated signals are kept as repeated names.
QStringList signalsOf(HCSettings &s, const Action &action)
{
    SignalRecorder recorder(&s);
    action(s);
    return recorder.names;
}

} // namespace

class TestHCSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaults_data();
    void defaults();
    void settersWriteAndSignal_data();
    void settersWriteAndSignal();
    void gettersReadWhatSettersWrote_data();
    void gettersReadWhatSettersWrote();
    void serverUrl_data();
    void serverUrl();
    void clientIdFromSerial_data();
    void clientIdFromSerial();
    void clientIdRetriesAfterFailure();
    void credentials();
    void storedPasswordThatDoesNotDecipher_data();
    void storedPasswordThatDoesNotDecipher();
    void damagedFileKeepsOtherValues();
    void wrongTypesReadAsDefaults_data();
    void wrongTypesReadAsDefaults();
    void fileIsPrivate();
    void fullDiskKeepsTheFile();
    void desktopScalingRawRead_data();
    void desktopScalingRawRead();
    void hiddenSwitches();
    void pauseAndCapacity();
    void startupModes_data();
    void startupModes();
    void checkSetupCompleted_data();
    void checkSetupCompleted();
    void runAtStartUp();
    void autostartQuoting_data();
    void autostartQuoting();
    void hthValues();
    void dataFolderAndTemp();
    void instanceIsShared();

private:
    // Reads through the path of the current store, so it may not be called while m_settings is
    // empty.
    QVariant stored(const QString &key) const;

    // Declared before the store, so that the store is also destroyed first when the test object
    // goes.
    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<HCSettings> m_settings;
};

namespace {

// Tells a missing key from a key that is present with an empty value.
const QString kAbsent = QStringLiteral("<absent>");

// The value of a key as it stands in the file on disk, or kAbsent.
QString diskValue(const QString &path, const QString &key)
{
    // QSettings writes keys without a group under [General].
    QString section = QStringLiteral("General");
    QString name = key;
    const int slash = key.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        section = key.left(slash);
        // Only the first slash separates the section; QSettings writes the later ones as
        // back-slashes. "sync/setup/completed" becomes section "sync" and name "setup\completed".
        name = key.mid(slash + 1).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kAbsent;
    QString current;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('['))) {
            // For "[network]" the bracket closes at position 8, so 7 characters are taken from
            // position 1: "network".
            current = line.mid(1, line.indexOf(QLatin1Char(']')) - 1);
            continue;
        }
        // The equals sign is part of the match, so "setup" does not find the line of
        // "setup\completed". The result is the raw text after the sign; quotes and escapes that
        // QSettings adds are not undone.
        if (current == section && line.startsWith(name + QLatin1Char('=')))
            return line.mid(name.size() + 1);
    }
    return kAbsent;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Opening a file for writing does not create its folder, so that is done first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure this leaves only the helper; the calling test is marked as failed but runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

// The names decide the default file and folder locations. The host variables are removed so that
// values from the calling shell cannot change the expected addresses.
void TestHCSettings::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Harvo"));
    QCoreApplication::setApplicationName(QStringLiteral("HarvoClient"));
    for (const char *name : { "HARVO_SERVICE_HOST", "HARVO_API_HOST", "SYSTEMROOT" })
        qunsetenv(name);
}

// Runs before each data row, so a value set in one row is never the starting point of the next.
void TestHCSettings::init()
{
    m_tree = std::make_unique<TempTree>();
    m_settings = std::make_unique<HCSettings>(m_tree->path(QStringLiteral("config/Harvo/HarvoClient.ini")));
}

void TestHCSettings::cleanup()
{
    // The store is closed before its folder is removed, so that it has no chance to write into a
    // folder that is gone.
    m_settings.reset();
    m_tree.reset();
    qunsetenv("HARVO_API_HOST");
    qunsetenv("HARVO_SERVICE_HOST");
}

QVariant TestHCSettings::stored(const QString &key) const
{
    return diskValue(m_settings->filePath(), key);
}

void TestHCSettings::defaults_data()
{
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");
    // Home and data folder depend on the machine and the environment, so the expected paths are
    // built at run time.
    const QString home = QDir::homePath();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The parameter type turns each lambda into a Getter; a bare lambda would not match the type
    // of the column.
    auto row = [](const char *name, Getter getter, const QVariant &expected) {
        QTest::newRow(name) << getter << expected;
    };
    row(
        "maxDownloads", [](HCSettings &s) { return s.maxDownloads(); }, 6);
    row(
        "maxUploads", [](HCSettings &s) { return s.maxUploads(); }, 2);
    row(
        "downloadRate", [](HCSettings &s) { return s.downloadRate(); }, qint64(0));
    row(
        "uploadRate", [](HCSettings &s) { return s.uploadRate(); }, qint64(0));
    row(
        "updateChannel", [](HCSettings &s) { return s.updateChannel(); }, QStringLiteral("2018"));
    row(
        "logLevel", [](HCSettings &s) { return s.logLevel(); }, QStringLiteral("DEBUG"));
    row(
        "notifyOnCompletedTransfer", [](HCSettings &s) { return s.notifyOnCompletedTransfer(); }, true);
    row(
        "useBytes", [](HCSettings &s) { return s.useBytes(); }, true);
    row(
        "sleepManagerEnabled", [](HCSettings &s) { return s.sleepManagerEnabled(); }, true);
    row(
        "useDesktopScaling", [](HCSettings &s) { return s.useDesktopScaling(); }, true);
    row(
        "isSetupCompleted", [](HCSettings &s) { return s.isSetupCompleted(); }, false);
    row(
        "isSyncEnabled", [](HCSettings &s) { return s.isSyncEnabled(); }, false);
    row(
        "isSyncSetup", [](HCSettings &s) { return s.isSyncSetup(); }, false);
    row(
        "isSyncSetupCompleted", [](HCSettings &s) { return s.isSyncSetupCompleted(); }, false);
    row(
        "includeHidden", [](HCSettings &s) { return s.includeHidden(); }, false);
    row(
        "isPaused", [](HCSettings &s) { return s.isPaused(); }, false);
    row(
        "isPatchApplied", [](HCSettings &s) { return s.isPatchApplied(); }, false);
    row(
        "isPatchAppliedAgain", [](HCSettings &s) { return s.isPatchAppliedAgain(); }, false);
    row(
        "useDownloadwizardToolTip", [](HCSettings &s) { return s.useDownloadwizardToolTip(); }, false);
    row(
        "useProxy", [](HCSettings &s) { return s.useProxy(); }, 0);
    row(
        "proxyHost", [](HCSettings &s) { return s.proxyHost(); }, QString());
    row(
        "proxyPort", [](HCSettings &s) { return s.proxyPort(); }, 0);
    row(
        "useProxyAuth", [](HCSettings &s) { return s.useProxyAuth(); }, false);
    row(
        "proxyPasswd", [](HCSettings &s) { return s.proxyPasswd(); }, QString());
    row(
        "uname", [](HCSettings &s) { return s.uname(); }, QString());
    row(
        "passwd", [](HCSettings &s) { return s.passwd(); }, QString());
    row(
        "devName", [](HCSettings &s) { return s.devName(); }, QString());
    row(
        "sid", [](HCSettings &s) { return s.sid(); }, QString());
    // Two letters of the system locale: "en_GB" gives "en".
    row(
        "language", [](HCSettings &s) { return s.language(); }, QLocale::system().name().left(2));
    // The last part is the brand's sync folder name, so a change of brand changes this default as
    // well.
    row(
        "syncFolderLocation", [](HCSettings &s) { return s.syncFolderLocation(); }, home + "/Marvola Zoziz");
    row(
        "lastDownloadLocation", [](HCSettings &s) { return s.lastDownloadLocation(); }, home);
    row(
        "syncDbPath", [](HCSettings &s) { return s.syncDbPath(); }, data + "/db/dlsq.db");
    // With no stored protocol, port or path, the address is built from https, the default service
    // host and /hfs.
    row(
        "serverUrl", [](HCSettings &s) { return s.serverUrl(); },
        QStringLiteral("https://api.harvo.example/hfs"));
    // Mode 0, for which startupModeName() gives "Connecting".
    row(
        "startupMode", [](HCSettings &s) { return int(s.startupMode()); }, 0);
    row(
        "shouldLog", [](HCSettings &s) { return s.shouldLog(); }, false);
    row(
        "updatesAllowed", [](HCSettings &s) { return s.updatesAllowed(); }, true);
    row(
        "syncFolderShouldCheckCapabilities",
        [](HCSettings &s) { return s.syncFolderShouldCheckCapabilities(); }, false);
    // A name that was never stored reads as an empty array.
    row(
        "hthValue", [](HCSettings &s) { return s.hthValue(QStringLiteral("token")); }, QByteArray());
}

// The getter runs on a store whose file has had no value written by this test, so the answer can
// only be the built-in default.
void TestHCSettings::defaults()
{
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);
    QCOMPARE(getter(*m_settings), expected);
}

// A row names a setter call, the key it must write, the text expected after the equals sign and
// the complete list of signals in their order. Whoever changes a setter's signals or key has to
// change its row too.
void TestHCSettings::settersWriteAndSignal_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("key");
    // kAbsent: the key must be gone; an empty text: only its presence counts.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("emitted");
    const QStringList changed { QStringLiteral("settingsChanged") };
    auto row = [](const char *name, Action action, const char *key, const QString &value,
                   const QStringList &emitted) {
        QTest::newRow(name) << action << QString(key) << value << emitted;
    };

    row("appDirLocationHint", [](HCSettings &s) { s.setAppDirLocationHint(AppDataLocal); }, "location/appdir",
        "2", {});
    row("notifyOnCompletedTransfer", [](HCSettings &s) { s.setNotifyOnCompletedTransfer(false); },
        "notifyOnCompletedTransfer", "false", {});
    row(
        "shouldHashOnDownload", [](HCSettings &s) { s.setShouldHashOnDownload(true); },
        "network/download/shouldHash", "true", changed);
    row(
        "lastDownloadLocation", [](HCSettings &s) { s.setLastDownloadLocation("/dl"); },
        "lastDownloadLocation", "/dl", changed);
    row(
        "shouldShowDownloadDialog", [](HCSettings &s) { s.setShouldShowDownloadDialog(true); },
        "shouldShowDownloadDialog", "true", changed);
    row("understoodConcurrentTransfers", [](HCSettings &s) { s.sethasUnderstoodConcurrentTransfers(true); },
        "network/multipletransfersusemoreresourcesok", "true", {});
    // The argument is written unchanged under useBytes, despite the different name of the setter:
    // false in, "false" in the file.
    row(
        "useKiloBits", [](HCSettings &s) { s.setUseKiloBits(false); }, "useBytes", "false", changed);
    row(
        "customUlRate", [](HCSettings &s) { s.setUseCustomUlRate(true); }, "network/customrate/u", "true",
        changed);
    row(
        "customDlRate", [](HCSettings &s) { s.setUseCustomDlRate(true); }, "network/customrate/d", "true",
        changed);
    row("downloadRate", [](HCSettings &s) { s.setDownloadRate(1000); }, "network/downloadrate", "1000",
        { "downloadRateChanged" });
    // The upload rate announces ratesChanged before its own signal, whereas the download rate has
    // only its own.
    row("uploadRate", [](HCSettings &s) { s.setUploadRate(2000); }, "network/uploadrate", "2000",
        { "ratesChanged", "uploadRateChanged" });
    // The key must stay exactly as it is spelled here, since existing files hold it this way and
    // another spelling would leave their values unread.
    row(
        "bandwidth", [](HCSettings &s) { s.setBandwidthPercent(40); }, "network/bandwitdh", "40", changed);
    row(
        "bandwidthDownload", [](HCSettings &s) { s.setBandwidthDownloadPercent(30); },
        "network/bandwitdhDownload", "30", changed);
    row("downloadwizardToolTip", [](HCSettings &s) { s.setUseDownloadwizardToolTip(true); },
        "network/showdownloadertooltip", "true", {});
    row("networkScanInterval", [](HCSettings &s) { s.setNetworkScanInterval(15); },
        "network/networkscaninterval", "15", {});
    // The general signal comes first, then the one for the finished setup; setupIncomplete() below
    // sends the general one alone.
    row("setupCompleted", [](HCSettings &s) { s.setupCompleted(); }, "setup/completed", "true",
        { "settingsChanged", "setupComplete" });
    row(
        "setupIncomplete", [](HCSettings &s) { s.setupIncomplete(); }, "setup/completed", "false", changed);
    row(
        "foldersCompleted", [](HCSettings &s) { s.foldersCompleted(); }, "folders/completed", "true",
        changed);
    row(
        "minimizedToTray", [](HCSettings &s) { s.minimizedToTray(); }, "setup/minimized", "true", changed);
    row(
        "restoredFromTray", [](HCSettings &s) { s.restoredFromTray(); }, "setup/minimized", "false", changed);
    row(
        "hasClosed", [](HCSettings &s) { s.setHasClosed(3); }, "closedgui/times", "3", changed);
    row("language", [](HCSettings &s) { s.setLanguage("nb"); }, "locale/language", "nb",
        { "languageChanged" });
    // The file keeps the letter case as typed; it is the getter uname() that gives lower case.
    row("uname", [](HCSettings &s) { s.setUname("Alice"); }, "locale/uname", "Alice",
        { "userInfoChanged", "settingsChanged" });
    // The stored text is enciphered with random padding and differs from run to run, so no fixed
    // value can be expected, only that something is there.
    row("passwd", [](HCSettings &s) { s.setPasswd("pw"); }, "locale/passwd", "",
        { "userInfoChanged", "settingsChanged" });
    row(
        "devName", [](HCSettings &s) { s.setDevName("Desk"); }, "locale/devname", "Desk", changed);
    row(
        "excludeUpdate", [](HCSettings &s) { s.setExcludeUpdate("1.2"); }, "excludeUpdate", "1.2", changed);
    row(
        "advancedNetworking", [](HCSettings &s) { s.setAdvancedNetworking(true); },
        "network/advancedNetworking", "true", changed);
    row(
        "protocol", [](HCSettings &s) { s.setProtocol("http"); }, "network/protocol", "http", changed);
    row(
        "ignoreSSL", [](HCSettings &s) { s.setIgnoreSSL(true); }, "network/ignoreSSL", "true", changed);
    row(
        "host", [](HCSettings &s) { s.setHost("h.example"); }, "network/host", "h.example", changed);
    row(
        "port", [](HCSettings &s) { s.setPort(8443); }, "network/port", "8443", changed);
    row(
        "ctxp", [](HCSettings &s) { s.setCtxp("/x"); }, "network/ctxp", "/x", changed);
    row(
        "versionDownloaded", [](HCSettings &s) { s.setVersionDownloaded(true); }, "newVersionDownloaded",
        "true", changed);
    row(
        "toVersion", [](HCSettings &s) { s.setToVersion("2.0"); }, "toVersion", "2.0", changed);
    row(
        "hasUpdated", [](HCSettings &s) { s.setHasUpdated(true); }, "hasUpdated", "true", changed);
    row("includeHidden", [](HCSettings &s) { s.setIncludeHidden(true); }, "includeHidden", "true",
        { "includeHiddenChanged" });
    row("paused", [](HCSettings &s) { s.setPaused(true); }, "ispaused", "true", { "pausedChanged" });
    row("useProxy", [](HCSettings &s) { s.setUseProxy(1); }, "network/useproxy", "1", { "proxyChanged" });
    row("proxyHost", [](HCSettings &s) { s.setProxyHost("proxy"); }, "network/proxyhost", "proxy", {});
    row("proxyPort", [](HCSettings &s) { s.setProxyPort(3128); }, "network/proxyport", "3128", {});
    row(
        "disabled", [](HCSettings &s) { s.setDisabled(true); }, "network/disabled", "true", changed);
    row("useProxyAuth", [](HCSettings &s) { s.setUseProxyAuth(true); }, "network/useproxyauth", "true", {});
    row("proxyUname", [](HCSettings &s) { s.setProxyUname("pu"); }, "network/proxyuname", "pu", {});
    row("proxyPass", [](HCSettings &s) { s.setProxyPass("pp"); }, "network/proxypasswd", "", {});
    row("enabled", [](HCSettings &s) { s.setEnabled(false); }, "enabled", "false",
        { "disableHarvo", "settingsChanged" });
    // Only the first number is looked up in the file. How both numbers arrive in the signal is
    // checked in pauseAndCapacity().
    row("capacity",
        [](HCSettings &s) {
            s.setCapacity({ 10, 5 });
        },
        "capacity/has", "10", { "settingsChanged", "capacityChanged" });
    row(
        "sid", [](HCSettings &s) { s.setSID("S1"); }, "locale/sid", "S1", changed);
    // The id is stored first so that there is a key to remove. Each of the two calls sends
    // settingsChanged, hence the name appears twice.
    row("resetCSID",
        [](HCSettings &s) {
            s.setSID("S1");
            s.resetCSID();
        },
        "locale/sid", kAbsent, { "settingsChanged", "settingsChanged" });
    row("maxDownloads", [](HCSettings &s) { s.setMaxDownloads(4); }, "network/maxdownloadthreads", "4",
        { "maxDownloadsChanged" });
    row("maxUploads", [](HCSettings &s) { s.setMaxUploads(3); }, "network/maxuploadthreads", "3",
        { "maxUploadsChanged" });
    row("purgedCache", [](HCSettings &s) { s.setHasPurgedCacheForVersion("3"); }, "imagecache/version", "3",
        {});
    row("scheduledBackup", [](HCSettings &s) { s.setUseScheduledBackup(true); },
        "ScheduledBackup/useScheduledBackup", "true", { "useScheduledBackupStateChanged" });
    row("scanIncomplete", [](HCSettings &s) { s.setHasConfirmedAlwaysScanIncomplete(1); },
        "ScheduledBackup/ScanWhenIncompleteSchedule", "1", {});
    row("scanMissingMp", [](HCSettings &s) { s.setHasConfirmedAlwaysScanMissingMp(1); },
        "ScheduledBackup/ScanMissingFolderReappeared", "1", {});
    row("scanNewMountpoint", [](HCSettings &s) { s.setHasConfirmedAlwaysScanNewMountpointWhileScheduled(1); },
        "ScheduledBackup/ScanNewFolderWhileScheduled", "1", {});
    row("scanMissedXTimes", [](HCSettings &s) { s.setHasConfirmedAlwaysScanMissedXTimesNoDuration(1); },
        "ScheduledBackup/ScanWhenMissedXTimes", "1", {});
    row("syncEnabled", [](HCSettings &s) { s.setSyncEnabled(true); }, "sync/enabled", "true", {});
    row("syncSetup", [](HCSettings &s) { s.setSyncSetup(true); }, "sync/setup", "true", {});
    // This key lies below "sync/setup", which holds a value of its own, so both lines stand side
    // by side in the [sync] section.
    row("syncSetupCompleted", [](HCSettings &s) { s.setSyncSetupCompleted(true); }, "sync/setup/completed",
        "true", { "syncSetupCompleted" });
    // Taking the mark back is written to the file, but nobody is told by signal.
    row("syncSetupNotCompleted", [](HCSettings &s) { s.setSyncSetupCompleted(false); },
        "sync/setup/completed", "false", {});
    row("syncFolderLocation", [](HCSettings &s) { s.setSyncFolderLocation("/sync"); }, "sync/local/location",
        "/sync", { "syncFolderLocationChanged" });
    row("syncDbPath", [](HCSettings &s) { s.setSyncDbPath("/d.db"); }, "sync/dbpath", "/d.db", {});
    row("patchApplied", [](HCSettings &s) { s.setPatchApplied(true); }, "patch/applied", "true", {});
    row("patchAppliedAgain", [](HCSettings &s) { s.setPatchAppliedAgain(true); }, "patch/applied_again",
        "true", {});
    row("desktopScaling", [](HCSettings &s) { s.setUseDesktopScaling(false); }, "win/use_desktop_scaling",
        "false", {});
    // Name and password in one call give a single userInfoChanged and no settingsChanged, unlike
    // setUname() and setPasswd(), which send both signals each.
    row("credentials", [](HCSettings &s) { s.setCredentials("Bob", "pw"); }, "locale/uname", "Bob",
        { "userInfoChanged" });
    // The value is already false, so no signal is sent. This and the rows below expect no key in
    // the file: these values are not written by their setters.
    row("shouldlog unchanged", [](HCSettings &s) { s.setShouldlog(false); }, "shouldlog", kAbsent, {});
    row("shouldlog", [](HCSettings &s) { s.setShouldlog(true); }, "shouldlog", kAbsent,
        { "shouldLogChanged" });
    row("csid", [](HCSettings &s) { s.setCSID("c", "l"); }, "csid", kAbsent, { "CsidChanged" });
    row("startupMode", [](HCSettings &s) { s.setStartupMode(StartupDone); }, "startupmode", kAbsent,
        { "startupModeChanged" });
}

void TestHCSettings::settersWriteAndSignal()
{
    QFETCH(Action, action);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QStringList, emitted);

    // The action runs inside this comparison, so the file may be read only afterwards. Comparing
    // whole lists also catches a signal that is missing, repeated or out of order.
    QCOMPARE(signalsOf(*m_settings, action), emitted);
    // Read back from the file itself: every setter writes at once.
    const QString onDisk = stored(key).toString();
    // An empty text in the table asks for a key that is present and has some content, whatever it
    // is.
    if (value.isEmpty())
        QVERIFY2(onDisk != kAbsent && !onDisk.isEmpty(), qPrintable(key));
    else
        QCOMPARE(onDisk, value);
}

void TestHCSettings::gettersReadWhatSettersWrote_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");
    auto row = [](const char *name, Action action, Getter getter, const QVariant &expected) {
        QTest::newRow(name) << action << getter << expected;
    };
    row(
        "downloadRate", [](HCSettings &s) { s.setDownloadRate(1000); },
        [](HCSettings &s) { return s.downloadRate(); }, qint64(1000));
    // Five thousand million does not fit into 32 bits; a rate cut to that size would come back as
    // 705032704.
    row(
        "uploadRate", [](HCSettings &s) { s.setUploadRate(5000000000LL); },
        [](HCSettings &s) { return s.uploadRate(); }, qint64(5000000000LL));
    row(
        "maxDownloads", [](HCSettings &s) { s.setMaxDownloads(4); },
        [](HCSettings &s) { return s.maxDownloads(); }, 4);
    row(
        "maxUploads", [](HCSettings &s) { s.setMaxUploads(3); }, [](HCSettings &s) { return s.maxUploads(); },
        3);
    row(
        "tooltip", [](HCSettings &s) { s.setUseDownloadwizardToolTip(true); },
        [](HCSettings &s) { return s.useDownloadwizardToolTip(); }, true);
    row(
        "useProxy", [](HCSettings &s) { s.setUseProxy(2); }, [](HCSettings &s) { return s.useProxy(); }, 2);
    row(
        "proxyHost", [](HCSettings &s) { s.setProxyHost("proxy.lan"); },
        [](HCSettings &s) { return s.proxyHost(); }, QStringLiteral("proxy.lan"));
    row(
        "proxyPort", [](HCSettings &s) { s.setProxyPort(3128); }, [](HCSettings &s) { return s.proxyPort(); },
        3128);
    row(
        "proxyAuth", [](HCSettings &s) { s.setUseProxyAuth(true); },
        [](HCSettings &s) { return s.useProxyAuth(); }, true);
    row(
        "proxyUname", [](HCSettings &s) { s.setProxyUname("pu"); },
        [](HCSettings &s) { return s.proxyUname(); }, QStringLiteral("pu"));
    row(
        "devName", [](HCSettings &s) { s.setDevName("Desk"); }, [](HCSettings &s) { return s.devName(); },
        QStringLiteral("Desk"));
    row(
        "language", [](HCSettings &s) { s.setLanguage("nb"); }, [](HCSettings &s) { return s.language(); },
        QStringLiteral("nb"));
    row(
        "sid", [](HCSettings &s) { s.setSID("S-1"); }, [](HCSettings &s) { return s.sid(); },
        QStringLiteral("S-1"));
    row(
        "setup", [](HCSettings &s) { s.setupCompleted(); },
        [](HCSettings &s) { return s.isSetupCompleted(); }, true);
    row(
        "syncEnabled", [](HCSettings &s) { s.setSyncEnabled(true); },
        [](HCSettings &s) { return s.isSyncEnabled(); }, true);
    row(
        "syncSetup", [](HCSettings &s) { s.setSyncSetup(true); },
        [](HCSettings &s) { return s.isSyncSetup(); }, true);
    row(
        "syncSetupCompleted", [](HCSettings &s) { s.setSyncSetupCompleted(true); },
        [](HCSettings &s) { return s.isSyncSetupCompleted(); }, true);
    row(
        "syncFolder", [](HCSettings &s) { s.setSyncFolderLocation("/s"); },
        [](HCSettings &s) { return s.syncFolderLocation(); }, QStringLiteral("/s"));
    row(
        "syncDb", [](HCSettings &s) { s.setSyncDbPath("/d.db"); },
        [](HCSettings &s) { return s.syncDbPath(); }, QStringLiteral("/d.db"));
    row(
        "includeHidden", [](HCSettings &s) { s.setIncludeHidden(true); },
        [](HCSettings &s) { return s.includeHidden(); }, true);
    row(
        "notify", [](HCSettings &s) { s.setNotifyOnCompletedTransfer(false); },
        [](HCSettings &s) { return s.notifyOnCompletedTransfer(); }, false);
    // The setter and getter have different names but share one flag, so false comes back as false.
    row(
        "useBytes", [](HCSettings &s) { s.setUseKiloBits(false); },
        [](HCSettings &s) { return s.useBytes(); }, false);
    row(
        "lastDownload", [](HCSettings &s) { s.setLastDownloadLocation("/dl"); },
        [](HCSettings &s) { return s.lastDownloadLocation(); }, QStringLiteral("/dl"));
    row(
        "paused", [](HCSettings &s) { s.setPaused(true); }, [](HCSettings &s) { return s.isPaused(); }, true);
    row(
        "patch", [](HCSettings &s) { s.setPatchApplied(true); },
        [](HCSettings &s) { return s.isPatchApplied(); }, true);
    row(
        "patchAgain", [](HCSettings &s) { s.setPatchAppliedAgain(true); },
        [](HCSettings &s) { return s.isPatchAppliedAgain(); }, true);
    row(
        "scaling", [](HCSettings &s) { s.setUseDesktopScaling(false); },
        [](HCSettings &s) { return s.useDesktopScaling(); }, false);
    // Stored as "MiXed" and read as "mixed": the lower case is made on reading, both in this run
    // and in the next.
    row(
        "uname lower case", [](HCSettings &s) { s.setUname("MiXed"); },
        [](HCSettings &s) { return s.uname(); }, QStringLiteral("mixed"));
}

void TestHCSettings::gettersReadWhatSettersWrote()
{
    QFETCH(Action, action);
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);
    action(*m_settings);
    // This first read may still come from memory; the one after the reopening cannot rely on the
    // old object's members.
    QCOMPARE(getter(*m_settings), expected);
    // And so does a later run.
    m_settings = std::make_unique<HCSettings>(m_settings->filePath());
    QCOMPARE(getter(*m_settings), expected);
}

void TestHCSettings::serverUrl_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("ctxp");
    QTest::addColumn<QString>("apiHostEnv");
    QTest::addColumn<QString>("expected");
    // A null string means "leave this unset", which is different from the empty string that one
    // row sets as the path.
    const QString none;
    QTest::newRow("defaults") << none << none << none << none << "https://api.harvo.example/hfs";
    // Port 80 is the default for http and is left out; with https, two rows further down, the same
    // 80 has to be shown.
    QTest::newRow("http 80") << "http"
                             << "80" << none << none << "http://api.harvo.example/hfs";
    QTest::newRow("http 8080") << "http"
                               << "8080" << none << none << "http://api.harvo.example:8080/hfs";
    QTest::newRow("https 8443") << "https"
                                << "8443" << none << none << "https://api.harvo.example:8443/hfs";
    QTest::newRow("https 80") << "https"
                              << "80" << none << none << "https://api.harvo.example:80/hfs";
    // For a protocol other than http and https, the stored port does not appear in the address.
    QTest::newRow("other protocol no port") << "ftp"
                                            << "21" << none << none << "ftp://api.harvo.example/hfs";
    // Text that is no number counts as no port at all, and so does 70000 in the next row, which is
    // above the highest port, 65535.
    QTest::newRow("port not a number") << none << "many" << none << none << "https://api.harvo.example/hfs";
    QTest::newRow("port out of range") << "https"
                                       << "70000" << none << none << "https://api.harvo.example/hfs";
    // Set to empty, the path is dropped together with its slash; left unset, it would be /hfs.
    QTest::newRow("empty ctxp") << none << none << "" << none << "https://api.harvo.example";
    QTest::newRow("local service") << none << none << none << "127.0.0.1:8443"
                                   << "https://127.0.0.1:8443/hfs";
    // The host from the environment brings its own port, so the stored 8080 is not added;
    // otherwise the address would hold two ports.
    QTest::newRow("host port wins") << "http"
                                    << "8080" << none << "127.0.0.1:9000"
                                    << "http://127.0.0.1:9000/hfs";
    // A host with a slash is refused as a whole and the default host is used.
    QTest::newRow("bad host ignored") << none << none << none << "evil.example/x?"
                                      << "https://api.harvo.example/hfs";
}

void TestHCSettings::serverUrl()
{
    QFETCH(QString, protocol);
    QFETCH(QString, port);
    QFETCH(QString, ctxp);
    QFETCH(QString, apiHostEnv);
    QFETCH(QString, expected);
    // Tested with isNull(), so that an empty string in the table still counts as a value to set.
    if (!protocol.isNull())
        m_settings->setProtocol(protocol);
    if (!ctxp.isNull())
        m_settings->setCtxp(ctxp);
    if (!port.isNull()) {
        const QString path = m_settings->filePath();
        // The store is closed before another QSettings writes to its file. The protocol and path
        // set above survive this because the setters have already put them on disk.
        m_settings.reset();
        QSettings raw(path, QSettings::IniFormat);
        // Written as text past the store, since a row may hold something like "many" that is no
        // number.
        raw.setValue(QStringLiteral("network/port"), port);
        // The raw object still exists when the new store opens the file, so its value must be
        // brought to disk here.
        raw.sync();
        m_settings = std::make_unique<HCSettings>(path);
    }
    // The stored host is never consulted.
    m_settings->setHost(QStringLiteral("elsewhere.example"));
    if (!apiHostEnv.isNull()) {
        qputenv("HARVO_API_HOST", apiHostEnv.toUtf8());
        // Among the rows only the refused host contains a slash. One warning is expected, so
        // serverUrl() may look the host up only once.
        if (apiHostEnv.contains(QLatin1Char('/')))
            QTest::ignoreMessage(
                QtWarningMsg, "Ignoring HARVO_API_HOST: not a host name with an optional port");
    }
    QCOMPARE(m_settings->serverUrl(), expected);
}

// The first digit is dropped and the rest is filled up with the letter s to 28 characters:
// 123456789 leaves 8 digits and takes 20 letters, 4294967295 leaves 9 and takes 19. Zero has a
// single digit, so only letters remain.
void TestHCSettings::clientIdFromSerial_data()
{
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nine digits") << quint32(123456789) << "23456789" + QString(20, 's');
    QTest::newRow("ten digits") << quint32(4294967295u) << "294967295" + QString(19, 's');
    QTest::newRow("zero") << quint32(0) << QString(28, 's');
}

void TestHCSettings::clientIdFromSerial()
{
    QFETCH(quint32, serial);
    QFETCH(QString, expected);
    QCOMPARE(HCSettings::clientIdFromSerial(serial), expected);
    // Checks the table itself: the expected texts must have the fixed length.
    QCOMPARE(expected.size(), 28);
}

// A failed attempt must not be kept, while a successful one is. Since a found id lasts for the
// whole process, no earlier test may have obtained one, or the first check here would fail.
void TestHCSettings::clientIdRetriesAfterFailure()
{
    // Counts the questions to the source, which shows whether an answer came from the source or
    // was remembered.
    int asked = 0;
    platform::setVolumeSerialSource([&asked](const QString &) -> std::optional<quint32> {
        ++asked;
        return std::nullopt;
    });
    QVERIFY(m_settings->clientId().isEmpty());
    QCOMPARE(asked, 1);

    // The second source succeeds, so the same store has to ask again and then keep the answer.
    platform::setVolumeSerialSource([&asked](const QString &) -> std::optional<quint32> {
        ++asked;
        return 123456789;
    });
    const QString expected = "23456789" + QString(20, 's');
    QCOMPARE(m_settings->clientId(), expected);
    QCOMPARE(asked, 2);
    // Kept for the life of the process.
    QCOMPARE(m_settings->clientId(), expected);
    QCOMPARE(asked, 2);
    // Both sources hold a reference to the local counter, so the last one has to be removed before
    // this function returns.
    platform::setVolumeSerialSource({});
}

void TestHCSettings::credentials()
{
    // Letters outside ASCII and blanks show that the text survives the way through bytes and back.
    const QString password = QString::fromUtf8("pä ss wörd");
    QSignalSpy userInfo(m_settings.get(), &HCSettings::userInfoChanged);
    m_settings->setCredentials(QStringLiteral("MixedCase"), password);
    QCOMPARE(userInfo.count(), 1);
    // The signal carries the name as typed, while uname() on the next line gives it in lower case.
    QCOMPARE(userInfo.at(0).at(0).toString(), QStringLiteral("MixedCase"));
    QCOMPARE(m_settings->uname(), QStringLiteral("mixedcase"));
    QCOMPARE(m_settings->passwd(), password);

    // Never in the clear: one Base64 block of the key's size.
    const QByteArray block
        = QByteArray::fromBase64(stored(QStringLiteral("locale/passwd")).toString().toLatin1());
    QCOMPARE(block.size(), 256);
    QFile file(m_settings->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Looks for the plain ASCII middle of the password, because the file format may write the
    // other letters as escapes and a search for the whole text would then find nothing in either
    // case.
    QVERIFY(!file.readAll().contains("ss w"));

    // The proxy password takes the same way through the cipher but has its own key, so both must
    // be readable side by side.
    m_settings->setProxyPass(QStringLiteral("proxy secret"));
    QCOMPARE(m_settings->proxyPasswd(), QStringLiteral("proxy secret"));

    // A later run deciphers what was stored.
    const QString path = m_settings->filePath();
    m_settings = std::make_unique<HCSettings>(path);
    QCOMPARE(m_settings->passwd(), password);
    QCOMPARE(m_settings->proxyPasswd(), QStringLiteral("proxy secret"));

    // Removes the key itself instead of writing an empty value, and leaves the user name alone.
    m_settings->clearPasswd();
    QCOMPARE(stored(QStringLiteral("locale/passwd")).toString(), kAbsent);
    QVERIFY(m_settings->passwd().isEmpty());
    QCOMPARE(m_settings->uname(), QStringLiteral("mixedcase"));

    // Too long for one block: kept for this run only.
    const QString tooLong(300, QLatin1Char('x'));
    // 300 characters plus the closing zero byte make 301, more than one block of 256 can take.
    QTest::ignoreMessage(QtCriticalMsg, "Message too long 301 256");
    m_settings->setPasswd(tooLong);
    QCOMPARE(m_settings->passwd(), tooLong);
    m_settings = std::make_unique<HCSettings>(path);
    // Nothing usable was stored, so the next run has no password instead of a shortened one.
    QVERIFY(m_settings->passwd().isEmpty());
}

// The rows fail at different points: text that is not Base64, blocks one byte too short or too
// long, a block of the right size that was not made with the key, and a password in clear text.
// All of them must read as no password.
void TestHCSettings::storedPasswordThatDoesNotDecipher_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("not base64") << "!!!not base64!!!";
    QTest::newRow("255 bytes") << QString::fromLatin1(QByteArray(255, 'a').toBase64());
    QTest::newRow("257 bytes") << QString::fromLatin1(QByteArray(257, 'a').toBase64());
    QTest::newRow("256 foreign bytes") << QString::fromLatin1(QByteArray(256, 'a').toBase64());
    QTest::newRow("clear text") << "hunter2";
}

void TestHCSettings::storedPasswordThatDoesNotDecipher()
{
    QFETCH(QString, stored);
    const QString path = m_settings->filePath();
    m_settings.reset();
    {
        // The block ends the life of the raw QSettings, which writes its values to disk before the
        // store opens the file again.
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue(QStringLiteral("locale/passwd"), stored);
        raw.setValue(QStringLiteral("network/proxypasswd"), stored);
        // A sound value next to the bad ones, to show that a password that cannot be read does not
        // spoil the rest.
        raw.setValue(QStringLiteral("locale/devname"), QStringLiteral("Desk"));
    }
    m_settings = std::make_unique<HCSettings>(path);
    QVERIFY(m_settings->passwd().isEmpty());
    QVERIFY(m_settings->proxyPasswd().isEmpty());
    QCOMPARE(m_settings->devName(), QStringLiteral("Desk"));
}

void TestHCSettings::damagedFileKeepsOtherValues()
{
    const QString path = m_settings->filePath();
    m_settings.reset();
    // The port stands before the damage and the device name in a section after it, so reading has
    // to pick up again behind the broken lines.
    static const char damaged[]
        = "[network]\nport=8443\n\x01\xff\xfe garbage without a separator\n[[[broken\n"
          "maxdownloadthreads=4\n[locale]\ndevname=Desk\n";
    // The length leaves out the closing zero of the literal, which would otherwise become part of
    // the file.
    writeFile(path, QByteArray(damaged, sizeof(damaged) - 1));
    m_settings = std::make_unique<HCSettings>(path);
    // The port is valid and not the default of https, so it has to show up in the address.
    QCOMPARE(m_settings->serverUrl(), QStringLiteral("https://api.harvo.example:8443/hfs"));
    QCOMPARE(m_settings->devName(), QStringLiteral("Desk"));

    // Writing one value rewrites a file that held lines nobody could read; the values that were
    // readable must still be there afterwards.
    m_settings->setUseProxy(2);
    QCOMPARE(stored(QStringLiteral("network/useproxy")).toString(), QStringLiteral("2"));
    QCOMPARE(stored(QStringLiteral("network/port")).toString(), QStringLiteral("8443"));
    QCOMPARE(stored(QStringLiteral("locale/devname")).toString(), QStringLiteral("Desk"));

    // A file that is not text at all reads as defaults and takes new values.
    m_settings.reset();
    QByteArray noise(4096, '\0');
    // A fixed sequence makes the noise the same in each run. It starts with 7 and 138, and as 131
    // is odd, every 256 bytes run through all byte values.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 131 + 7) % 256);
    writeFile(path, noise);
    m_settings = std::make_unique<HCSettings>(path);
    QCOMPARE(m_settings->maxUploads(), 2);
    m_settings->setDevName(QStringLiteral("Again"));
    // Read through the store and not from the file, so this shows that the store still works after
    // such a start.
    QCOMPARE(m_settings->devName(), QStringLiteral("Again"));
}

// A value that does not fit counts as not set, and the getter answers with that setting's own
// default. It is not cut to the nearest allowed number: -3 downloads give 6, not 1.
void TestHCSettings::wrongTypesReadAsDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");
    const Getter downloads = [](HCSettings &s) { return s.maxDownloads(); };
    QTest::newRow("downloads word") << "network/maxdownloadthreads"
                                    << "lots" << downloads << QVariant(6);
    QTest::newRow("downloads negative") << "network/maxdownloadthreads"
                                        << "-3" << downloads << QVariant(6);
    // Zero is a valid number but no usable count of downloads, so it too gives the default.
    QTest::newRow("downloads zero") << "network/maxdownloadthreads"
                                    << "0" << downloads << QVariant(6);
    // Does not fit into a 32-bit int, whose highest value is 2147483647.
    QTest::newRow("downloads huge") << "network/maxdownloadthreads"
                                    << "99999999999" << downloads << QVariant(6);
    QTest::newRow("uploads word") << "network/maxuploadthreads"
                                  << "x" << Getter([](HCSettings &s) { return s.maxUploads(); })
                                  << QVariant(2);
    QTest::newRow("rate negative") << "network/downloadrate"
                                   << "-5" << Getter([](HCSettings &s) { return s.downloadRate(); })
                                   << QVariant(qint64(0));
    QTest::newRow("rate word") << "network/uploadrate"
                               << "fast" << Getter([](HCSettings &s) { return s.uploadRate(); })
                               << QVariant(qint64(0));
    // This row and the next show that an unknown word takes the default of its setting, true here
    // and false there. "yes" does not count as true.
    QTest::newRow("bool word, default true")
        << "notifyOnCompletedTransfer"
        << "maybe" << Getter([](HCSettings &s) { return s.notifyOnCompletedTransfer(); }) << QVariant(true);
    QTest::newRow("bool word, default false")
        << "setup/completed"
        << "yes" << Getter([](HCSettings &s) { return s.isSetupCompleted(); }) << QVariant(false);
    // The letter case of true does not matter here, unlike in the raw reader checked by
    // desktopScalingRawRead().
    QTest::newRow("bool upper case") << "setup/completed"
                                     << "TRUE" << Getter([](HCSettings &s) { return s.isSetupCompleted(); })
                                     << QVariant(true);
    QTest::newRow("proxy port out of range")
        << "network/proxyport"
        << "99999" << Getter([](HCSettings &s) { return s.proxyPort(); }) << QVariant(0);
}

void TestHCSettings::wrongTypesReadAsDefaults()
{
    QFETCH(QString, key);
    QFETCH(QString, raw);
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);
    const QString path = m_settings->filePath();
    // The store is closed first, and the plain QSettings in the block below writes when it is
    // destroyed, so the reopened store finds the raw text in the file.
    m_settings.reset();
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(key, raw);
    }
    m_settings = std::make_unique<HCSettings>(path);
    QCOMPARE(getter(*m_settings), expected);
}

void TestHCSettings::fileIsPrivate()
{
    const QString path = m_settings->filePath();
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    m_settings->setDevName(QStringLiteral("Desk"));
    // The mask keeps the bits for owner, group and others and drops those for the current user,
    // which on Unix only repeat what applies to the user running the test.
    QCOMPARE(QFile::permissions(path) & 0x7077, owner);
    // The folder also needs the execute bit of its owner, without which the file in it could not
    // be opened.
    QCOMPARE(QFile::permissions(QFileInfo(path).absolutePath()) & 0x7077, owner | QFileDevice::ExeOwner);

    // A file and a folder left readable by others are closed up when the store opens them.
    m_settings.reset();
    const auto others
        = QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The file and its folder are opened up separately, because each has to be closed again on its
    // own.
    QFile::setPermissions(path, owner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QVERIFY(QFile::setPermissions(QFileInfo(path).absolutePath(), owner | QFileDevice::ExeOwner | others));
    // Opening alone has to restore the permissions; no value is written between this line and the
    // checks.
    m_settings = std::make_unique<HCSettings>(path);
    QCOMPARE(QFile::permissions(path) & 0x7077, owner);
    QCOMPARE(QFile::permissions(QFileInfo(path).absolutePath()) & 0x7077, owner | QFileDevice::ExeOwner);
    QCOMPARE(m_settings->devName(), QStringLiteral("Desk"));
}

void TestHCSettings::fullDiskKeepsTheFile()
{
    const QString folder = m_tree->mkdir(QStringLiteral("small"));
    // Declared before the store, so the store is destroyed first and the volume only after it.
    testmounts::SmallVolume volume;
    const QString refused = volume.mount(folder, "size=1m");
    // An empty text means that the volume is mounted; otherwise it holds the reason for the
    // refusal, and the test is left out where that is acceptable.
    if (!refused.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refused));

    const QString path = folder + QStringLiteral("/HarvoClient.ini");
    const auto settings = std::make_unique<HCSettings>(path);
    settings->setDevName(QStringLiteral("Desk"));
    settings->setSyncSetup(true);
    QFile before(path);
    QVERIFY(before.open(QIODevice::ReadOnly));
    // Taken while there is still room, as the state that must survive. The store's setters write
    // at once, so the device name has to be in it.
    const QByteArray content = before.readAll();
    before.close();
    QVERIFY(content.contains("Desk"));
    // Has to come after the first writes, which need space of their own.
    QVERIFY(testmounts::fill(folder));

    // The write that does not fit leaves the file on disk as it was.
    settings->setDevName(QStringLiteral("Laptop"));
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    // Compares all bytes, so a file that was emptied, cut short or half replaced fails just as one
    // with the new name does.
    QCOMPARE(after.readAll(), content);
}

// The raw reader knows two ways to true: a missing value and the exact text "true". Capitals and
// an empty value give false, which is stricter than the getters of the store.
void TestHCSettings::desktopScalingRawRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expected");
    // A null array stands for "write no file at all".
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("no value") << QByteArray("[win]\nother=1\n") << true;
    QTest::newRow("true") << QByteArray("[win]\nuse_desktop_scaling=true\n") << true;
    QTest::newRow("false") << QByteArray("[win]\nuse_desktop_scaling=false\n") << false;
    QTest::newRow("capitals") << QByteArray("[win]\nuse_desktop_scaling=TRUE\n") << false;
    QTest::newRow("empty") << QByteArray("[win]\nuse_desktop_scaling=\n") << false;
}

void TestHCSettings::desktopScalingRawRead()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, expected);
    const QString path = m_tree->path(QStringLiteral("raw/HarvoClient.ini"));
    // Creates the file only for rows that have content, so the first row really asks for a path
    // that does not exist.
    if (!content.isNull())
        writeFile(path, content);
    QCOMPARE(HCSettings::readDesktopScaling(path), expected);
}

void TestHCSettings::hiddenSwitches()
{
    // These are the defaults of the two switches; the values written further down are their
    // opposites.
    QVERIFY(m_settings->updatesAllowed());
    QVERIFY(!m_settings->syncFolderShouldCheckCapabilities());
    // What the store writes reaches the raw reader too.
    m_settings->setUseDesktopScaling(false);
    QVERIFY(!HCSettings::readDesktopScaling(m_settings->filePath()));

    const QString path = m_settings->filePath();
    m_settings.reset();
    {
        QSettings raw(path, QSettings::IniFormat);
        // The store must look for exactly these key names. With another spelling it would find
        // nothing, keep the defaults from the start of the test and fail the last two checks.
        raw.setValue(QStringLiteral("TmRqWsZbNcYhLfKgJdVx"), false);
        raw.setValue(QStringLiteral("Nq8GzCv4XbL6pTw1HmK9jRd3SfY5aQe"), true);
    }
    m_settings = std::make_unique<HCSettings>(path);
    QVERIFY(!m_settings->updatesAllowed());
    QVERIFY(m_settings->syncFolderShouldCheckCapabilities());
}

void TestHCSettings::pauseAndCapacity()
{
    // Taken before the call so that the stored time can be fenced in from both sides. Both are
    // whole seconds, so equal values are allowed.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    m_settings->setPaused(true);
    const qint64 when = stored(QStringLiteral("whenpaused")).toString().toLongLong();
    QVERIFY(when >= before && when <= QDateTime::currentSecsSinceEpoch());
    m_settings->setPaused(false);
    QVERIFY(!m_settings->isPaused());
    // Ending the pause changes the flag but leaves the time of the last pause in the file.
    QCOMPARE(stored(QStringLiteral("whenpaused")).toString().toLongLong(), when);

    QSignalSpy capacity(m_settings.get(), &HCSettings::capacityChanged);
    // Fractions are cut off, not rounded, so 1.9 becomes 1 and 0.6 becomes 0. The signal carries
    // the second number first, hence (0, 1).
    m_settings->setCapacity({ 1.9, 0.6 });
    QCOMPARE(capacity.takeFirst(), (QVariantList { qlonglong(0), qlonglong(1) }));
    // A value that is not a number becomes 0, and one too large for 64 bits becomes the highest
    // qlonglong. As the order is swapped, the maximum comes first in the signal.
    m_settings->setCapacity({ std::numeric_limits<double>::quiet_NaN(), 1e300 });
    QCOMPARE(capacity.takeFirst(), (QVariantList { std::numeric_limits<qlonglong>::max(), qlonglong(0) }));
}

// The named modes leave gaps at 1, 5 and 7. A number without a name gives a text that contains the
// number itself, also when it is negative.
void TestHCSettings::startupModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Connecting";
    QTest::newRow("1") << 1 << "Invalid startupmode : 1";
    QTest::newRow("2") << 2 << "Maintenance";
    QTest::newRow("3") << 3 << "Confirm";
    QTest::newRow("4") << 4 << "Paused";
    QTest::newRow("5") << 5 << "Invalid startupmode : 5";
    QTest::newRow("6") << 6 << "Done";
    QTest::newRow("7") << 7 << "Invalid startupmode : 7";
    QTest::newRow("-1") << -1 << "Invalid startupmode : -1";
}

void TestHCSettings::startupModes()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    QCOMPARE(startupModeName(static_cast<StartupMode>(mode)), name);
    QSignalSpy changed(m_settings.get(), &HCSettings::startupModeChanged);
    // The setter takes numbers without a name as well and keeps them unchanged. Mode 0 is the
    // value a new store has, and yet the signal is expected once, so it is sent even when nothing
    // changes.
    m_settings->setStartupMode(static_cast<StartupMode>(mode));
    QCOMPARE(int(m_settings->startupMode()), mode);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<StartupMode>(), static_cast<StartupMode>(mode));
}

// A finished setup counts only with a user name of at least four letters: "abcd" keeps the mark,
// "abc" and an empty name lose it.
void TestHCSettings::checkSetupCompleted_data()
{
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("expected");
    QTest::newRow("three letters") << true << "abc" << false;
    QTest::newRow("four letters") << true << "abcd" << true;
    QTest::newRow("no user") << true << "" << false;
    QTest::newRow("not completed") << false << "ab" << false;
}

void TestHCSettings::checkSetupCompleted()
{
    QFETCH(bool, completed);
    QFETCH(QString, user);
    QFETCH(bool, expected);
    m_settings->setUname(user);
    if (completed)
        m_settings->setupCompleted();
    // The result is true in all rows, also where the mark is taken back, so it does not tell
    // whether setup is complete; isSetupCompleted() has to be asked afterwards.
    QVERIFY(m_settings->checkSetupCompleted());
    QCOMPARE(m_settings->isSetupCompleted(), expected);
}

void TestHCSettings::runAtStartUp()
{
    const QString name = WhiteLabel::instance()->runKeyValueName();
    // The entry is found by the brand's name and not through the store's own file, so one left
    // from before has to go first.
    AutostartEntry::remove(name);
    QVERIFY(!m_settings->runAtStartUp());

    // Has two effects that are checked separately: the flag in the settings file and the entry
    // that names the program to start.
    m_settings->setRunAtStartUp(true);
    QCOMPARE(stored(QStringLiteral("runatstartup")).toString(), QStringLiteral("true"));
    QCOMPARE(AutostartEntry::program(name), QCoreApplication::applicationFilePath());
    QVERIFY(m_settings->runAtStartUp());

    // The folder must match in letter case too.
    AutostartEntry::write(name, QStringLiteral("x"), QCoreApplication::applicationFilePath().toUpper());
    QVERIFY(!m_settings->runAtStartUp());

    // Switching off deletes the entry's file instead of leaving one that is marked as off.
    m_settings->setRunAtStartUp(false);
    QVERIFY(!QFile::exists(AutostartEntry::filePath(name)));
    QVERIFY(!m_settings->runAtStartUp());
}

// Each path after the first holds characters that quoting has to treat with care. In the last row
// the back-slashes are real characters followed by letters, and may not come back as a blank or a
// line break.
void TestHCSettings::autostartQuoting_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << "/opt/harvo/HarvoClient";
    QTest::newRow("blanks") << "/opt/My Apps/Harvo Client";
    QTest::newRow("shell characters") << "/opt/a\"b$c`d/x";
    QTest::newRow("back-slash") << "/opt/a\\b/x";
    QTest::newRow("percent") << "/opt/100%/x";
    QTest::newRow("escape look-alikes") << "/opt/\\s\\n/x";
}

void TestHCSettings::autostartQuoting()
{
    QFETCH(QString, program);
    const QString exec = AutostartEntry::quoteExec(program);
    QVERIFY(exec.startsWith(QLatin1Char('"')) && exec.endsWith(QLatin1Char('"')));
    // The round trip is what counts: the quoted form itself is not fixed here beyond its outer
    // quotes.
    QCOMPARE(AutostartEntry::unquoteExec(exec), program);
    // A line break would let the rest of the path stand on a line of its own in the entry, so such
    // a program gives an empty text and no quoted form.
    QVERIFY(AutostartEntry::quoteExec(program + "\n--evil").isEmpty());
}

void TestHCSettings::hthValues()
{
    // Ten bytes take in the closing zero of the literal, so the record has a zero byte at both
    // ends. Code that treats it as a C string would lose all of it.
    const QByteArray record("\x00\x01record\xff", 10);
    m_settings->setDevName(QStringLiteral("Desk"));
    m_settings->setHthValue(QStringLiteral("a"), record);
    m_settings->setHthValue(QStringLiteral("session_renamed"), "true");
    QVERIFY(stored(QStringLiteral("hth/a")).toString() != kAbsent);

    const QString path = m_settings->filePath();
    // Reopened so that the binary record has to come back from the stored form and not from the
    // old object.
    m_settings = std::make_unique<HCSettings>(path);
    QCOMPARE(m_settings->hthValue(QStringLiteral("a")), record);

    // Clears the whole group, including the entry with the longer name, but nothing outside it, as
    // the device name shows.
    m_settings->clearHthValues();
    QVERIFY(m_settings->hthValue(QStringLiteral("a")).isEmpty());
    QCOMPARE(stored(QStringLiteral("hth/session_renamed")).toString(), kAbsent);
    QCOMPARE(m_settings->devName(), QStringLiteral("Desk"));
}

void TestHCSettings::dataFolderAndTemp()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(data.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    // Working out the path of the database must not create its folder as a side effect.
    QVERIFY(!QFileInfo::exists(data + "/db"));
    QCOMPARE(m_settings->appDirLocation(), int(AppDataRoaming));
    // The choice of folder is recorded in the file of the shared instance and not in that of the
    // store under test, so that file is the one to read.
    QCOMPARE(diskValue(HCSettings::instance()->filePath(), QStringLiteral("location/appdir")),
        QStringLiteral("1"));
    QCOMPARE(app_dir_path(), data);
    // Decided once per process; later writes do not move the folder.
    m_settings->setAppDirLocationHint(AppDataLocal);
    QCOMPARE(m_settings->appDirLocation(), int(AppDataRoaming));

    const QString temp = m_settings->tempDir();
    // Asking for the path also creates the folder, so callers can write into it directly.
    QVERIFY(QFileInfo(temp).isDir());
    QVERIFY(temp.endsWith(QStringLiteral("/Harvo")));
    // Only the owner may read, write or enter the folder. The mask is the one used in
    // fileIsPrivate().
    QCOMPARE(QFile::permissions(temp) & 0x7077,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestHCSettings::instanceIsShared()
{
    HCSettings *mine = HCSettings::instance();
    // The shared instance uses the organisation and application names set in initTestCase(), so
    // its path depends on them being set before the first call.
    QCOMPARE(mine->filePath(), HCSettings::settingsFilePath("Harvo", "HarvoClient"));
    QCOMPARE(mine->filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Harvo/HarvoClient.ini");
    // Other parts of the program open the same file with a plain QSettings.
    QCOMPARE(QSettings().fileName(), mine->filePath());
    // Atomics: the join inside QThread::wait() is invisible to the thread checker.
    std::atomic<HCSettings *> seen[2] = {};
    std::unique_ptr<QThread> threads[2];
    for (int i = 0; i < 2; ++i) {
        // The shared object exists by now, so the threads do not race to create it; they must be
        // given the same object as the main thread.
        threads[i].reset(QThread::create([&seen, i] { seen[i] = HCSettings::instance(); }));
        threads[i]->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(10000));
    QCOMPARE(seen[0].load(), mine);
    QCOMPARE(seen[1].load(), mine);
}

// Runs all slots in one process with a QCoreApplication and no display, which is why the values
// kept per process carry over from one test to the next.
QTEST_GUILESS_MAIN(TestHCSettings)
#include "tst_hcsettings.moc"
