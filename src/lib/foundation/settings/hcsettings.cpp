/*
 * Keeps the program's settings in one private INI file and offers typed getters with defaults,
 * setters that store and often signal, and values derived from the brand and the system. One
 * process-wide mutex guards the file access made through the instance, together with the cached
 * password, licence data and start-up mode. Methods ending in Locked expect the caller to hold it,
 * and the other readers and writers take it themselves. Signals are emitted after it is released,
 * because it is not recursive and a slot that read a setting would otherwise hang. Passwords pass
 * through RsaCrypt on their way to and from the file.
 */
#include "hcsettings.h"

#include "autostartentry.h"
#include "computername.h"
#include "environment.h"
#include "logger.h"
#include "rsacrypt.h"
#include "sleepmanager.h"
#include "whitelabel.h"
#include "windowshelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

static const hlog::Logger &settingsLog = hlog::logger(QStringLiteral("Settings"));

namespace {

// A function-local static exists from its first use, even when that comes from another static
// initialiser. Locking it twice on one thread hangs, so code that holds it must keep to the Locked
// methods.
QMutex &settingsMutex()
{
    static QMutex mutex;
    return mutex;
}

// Atomic so that instance() can return an existing object without taking the mutex; the destructor
// sets it back to null.
std::atomic<HCSettings *> theInstance { nullptr };

// Process-wide, under the settings mutex.
QString cachedClientId;

// Stays -1 until appDirLocation has made its choice for this process.
std::atomic<int> heldLocation { -1 };

// These keys are used in several places that must agree, so they are spelled once here.
const QString kPasswd = QStringLiteral("locale/passwd");
const QString kProxyPasswd = QStringLiteral("network/proxypasswd");
const QString kUname = QStringLiteral("locale/uname");
const QString kSetupCompleted = QStringLiteral("setup/completed");
const QString kAppDir = QStringLiteral("location/appdir");
const QString kHth = QStringLiteral("hth");

// INI values are read back as text, so both words and digits are accepted: " TRUE " gives true and
// "0" gives false. Anything else, such as "yes", gives the fallback.
bool toBool(const QVariant &value, bool fallback)
{
    if (!value.isValid())
        return fallback;
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

// Text that is not a whole number gives the fallback and not 0.
qint64 toInt64(const QVariant &value, qint64 fallback)
{
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : fallback;
}

// Casting a real number outside the integer's range is undefined, so the ends are clamped first;
// 12.9 gives 12. The largest qint64 rounds up to 2^63 as a double, which no longer fits, hence >=
// and not >.
qint64 truncated(qreal value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<qreal>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (value <= static_cast<qreal>(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

// Creates the folder (0700) and the file (0600) before QSettings first writes,
// so that the file never exists with wider permissions.
void preparePrivateFile(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A folder made earlier with the default mode is closed up too, but only
    // our own real folder (not one a link points to).
    struct stat st;
    const QByteArray folderName = QFile::encodeName(folder);
    // lstat looks at the entry itself and not at a link's target. A mode of 0755 leaves 055 under
    // the mask and is reduced to 0700; a folder already at 0700 is not touched.
    if (::lstat(folderName.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) != 0)
        ::chmod(folderName.constData(), 0700);
    const QByteArray name = QFile::encodeName(path);
    // Without O_TRUNC an existing file keeps its contents. The mode given here applies only to a
    // new file, so fchmod sets 0600 on an older one as well.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

// A sleep manager made before the settings' first use still reads its
// setting: the source is in place before main runs.
[[maybe_unused]] const bool sleepSettingInstalled = [] {
    // The lambda holds no object and looks the instance up at each call.
    sleepmanager::setEnabledSource([] { return HCSettings::instance()->sleepManagerEnabled(); });
    return true;
}();

// Base64 makes the block plain text that an INI file can hold: 256 bytes become 344 characters. A
// failed encryption gives an empty string, which callers test for.
QString encipher(const QString &password)
{
    RsaCrypt crypt;
    return QString::fromLatin1(crypt.encrypt(password.toUtf8()).toBase64());
}

// An empty stored value returns before any key is loaded. A block that does not decipher also
// gives an empty string, so the two look alike to the caller.
QString decipher(const QString &stored)
{
    if (stored.isEmpty())
        return {};
    RsaCrypt crypt;
    return QString::fromUtf8(crypt.decrypt(QByteArray::fromBase64(stored.toLatin1())));
}

} // namespace

QString startupModeName(StartupMode mode)
{
    switch (mode) {
    case StartupConnecting:
        return QStringLiteral("Connecting");
    case StartupMaintenance:
        return QStringLiteral("Maintenance");
    case StartupConfirm:
        return QStringLiteral("Confirm");
    case StartupPaused:
        return QStringLiteral("Paused");
    case StartupDone:
        return QStringLiteral("Done");
    default:
        return QStringLiteral("Invalid startupmode : %1").arg(static_cast<int>(mode));
    }
}

// Any answer other than AppDataRoaming leads to the local folder. The question may take the
// settings mutex, so do not call this while holding it.
QString app_dir_path()
{
    return HCSettings::instance()->appDirLocation() == AppDataRoaming ? roamingAppDataPath()
                                                                      : localAppDataPath();
}

// The first check avoids the lock in the usual case. Two threads may both find null, so the second
// check, under the mutex, lets only one create the object. The release store pairs with the
// acquire load: a thread that sees the pointer also sees a finished object.
HCSettings *HCSettings::instance()
{
    HCSettings *settings = theInstance.load(std::memory_order_acquire);
    if (settings)
        return settings;
    QMutexLocker lock(&settingsMutex());
    settings = theInstance.load(std::memory_order_relaxed);
    if (!settings) {
        // A plain QSettings() elsewhere in the program then opens this same file.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // The path is fixed here, so the organisation and application names must be set before the
        // first call.
        const QString path
            = settingsFilePath(QCoreApplication::organizationName(), QCoreApplication::applicationName());
        // The constructor runs with the mutex held and must not use the locking readers. With an
        // application object as parent, the settings are deleted along with it.
        settings = new HCSettings(path, QCoreApplication::instance());
        theInstance.store(settings, std::memory_order_release);
    }
    return settings;
}

HCSettings::HCSettings(const QString &iniPath, QObject *parent)
    : QObject(parent)
    , m_path(iniPath)
{
    qRegisterMetaType<StartupMode>("StartupMode");
    qRegisterMetaType<QPair<qreal, qreal>>();
    // Must come before QSettings opens the path, so that the file already has its narrow
    // permissions.
    preparePrivateFile(m_path);
    m_settings = new QSettings(m_path, QSettings::IniFormat);
    // Damage is reported but does not stop the program; getters then fall back on their defaults.
    if (m_settings->status() == QSettings::FormatError)
        settingsLog.warn(
            QStringLiteral("Settings file %1 is damaged; unreadable values read as defaults").arg(m_path));
}

HCSettings::~HCSettings()
{
    // The exchange clears the shared pointer only if it still points to this object, so deleting
    // another HCSettings leaves the instance in place. It needs a local variable because a failed
    // exchange writes the found value into it.
    HCSettings *self = this;
    theInstance.compare_exchange_strong(self, nullptr);
    delete m_settings;
}

QString HCSettings::settingsFilePath(const QString &organisation, const QString &application)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
        + organisation + QLatin1Char('/') + application + QStringLiteral(".ini");
}

// Opens the file by itself, without the instance or the mutex. A missing file or key means true,
// but a stored value must be exactly "true": here "1" reads as false, while toBool would accept
// it.
bool HCSettings::readDesktopScaling(const QString &iniPath)
{
    if (!QFileInfo::exists(iniPath))
        return true;
    const QSettings raw(iniPath, QSettings::IniFormat);
    const QVariant value = raw.value(QStringLiteral("win/use_desktop_scaling"));
    if (!value.isValid())
        return true;
    return value.toString() == QLatin1String("true");
}

// Pads the number to 30 characters and drops the first and the last. Serial 1234 becomes 1234 and
// 26 times s, then 234 and 25 times s, 28 characters in all. A 32-bit number has at most ten
// digits, so the length does not vary.
QString HCSettings::clientIdFromSerial(quint32 serial)
{
    QString id = QString::number(serial).leftJustified(30, QLatin1Char('s'));
    id.chop(1);
    return id.mid(1);
}

// --- storage ------------------------------------------------------------------

QVariant HCSettings::readLocked(const QString &key) const
{
    // Sees what the short-lived writers stored, because QSettings objects on the same file share
    // their data within a process.
    return m_settings->value(key);
}

// Writes go through a short-lived object: a long-lived QSettings would also
// flush itself from its own thread's event loop, outside the settings mutex.
void HCSettings::writeLocked(const QList<QPair<QString, QVariant>> &values, const QString &removed)
{
    QSettings writer(m_path, QSettings::IniFormat);
    // Removing a key also removes the keys below it. It runs before the new values are set, so a
    // call could replace a whole group.
    if (!removed.isEmpty())
        writer.remove(removed);
    for (const auto &value : values)
        writer.setValue(value.first, value.second);
    // Forces the write now, while the mutex is held, and makes the status below tell how it went.
    // A failure is logged and not returned, so setters go on to emit their signals.
    writer.sync();
    if (writer.status() == QSettings::AccessError)
        settingsLog.error(QStringLiteral("Could not write settings to %1").arg(m_path));
    // QSettings replaces the file on every write; keep it private.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void HCSettings::writeLocked(const QString &key, const QVariant &value)
{
    writeLocked({ { key, value } });
}

// Takes a whole group as well as a single key: "hth" removes everything stored under it.
void HCSettings::removeLocked(const QString &key)
{
    writeLocked({}, key);
}

// For callers that do not hold the mutex; code that does must use readLocked.
QVariant HCSettings::read(const QString &key) const
{
    QMutexLocker lock(&settingsMutex());
    return readLocked(key);
}

// The fallback stands in for a missing key only. A stored empty string comes back empty.
QString HCSettings::readString(const QString &key, const QString &fallback) const
{
    const QVariant value = read(key);
    return value.isValid() ? value.toString() : fallback;
}

bool HCSettings::readBool(const QString &key, bool fallback) const
{
    return toBool(read(key), fallback);
}

int HCSettings::readInt(const QString &key, int fallback) const
{
    const qint64 value = toInt64(read(key), fallback);
    // A number too large for int gives the fallback instead of being cut: 5000000000 reads as the
    // default.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(value);
}

qint64 HCSettings::readInt64(const QString &key, qint64 fallback) const
{
    return toInt64(read(key), fallback);
}

void HCSettings::write(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&settingsMutex());
    writeLocked(key, value);
}

bool HCSettings::readHiddenSwitch(const QString &key, bool fallback) const
{
    QMutexLocker lock(&settingsMutex());
    // A fresh reader, so that a switch edited by hand counts at once.
    const QSettings raw(m_path, QSettings::IniFormat);
    return toBool(raw.value(key), fallback);
}

// --- start-up mode ------------------------------------------------------------

StartupMode HCSettings::startupMode() const
{
    // The mode lives in memory only and is not written to the file.
    QMutexLocker lock(&settingsMutex());
    return m_startupMode;
}

void HCSettings::setStartupMode(StartupMode mode)
{
    {
        // The inner block releases the mutex before the signal, so a slot may call startupMode().
        // The signal goes out even when the mode is the same as before.
        QMutexLocker lock(&settingsMutex());
        m_startupMode = mode;
    }
    emit startupModeChanged(mode);
}

// --- getters --------------------------------------------------------------------

qint64 HCSettings::downloadRate() const
{
    // A negative number in the file reads as 0.
    return qMax<qint64>(0, readInt64(QStringLiteral("network/downloadrate"), 0));
}

qint64 HCSettings::uploadRate() const
{
    return qMax<qint64>(0, readInt64(QStringLiteral("network/uploadrate"), 0));
}

int HCSettings::maxDownloads() const
{
    const int n = readInt(QStringLiteral("network/maxdownloadthreads"), 6);
    // Zero and negative counts give the default, so callers get at least one.
    return n > 0 ? n : 6;
}

int HCSettings::maxUploads() const
{
    const int n = readInt(QStringLiteral("network/maxuploadthreads"), 2);
    return n > 0 ? n : 2;
}

bool HCSettings::useDownloadwizardToolTip() const
{
    return readBool(QStringLiteral("network/showdownloadertooltip"), false);
}

int HCSettings::useProxy() const
{
    return readInt(QStringLiteral("network/useproxy"), 0);
}

QString HCSettings::proxyHost() const
{
    return readString(QStringLiteral("network/proxyhost"));
}

int HCSettings::proxyPort() const
{
    const int port = readInt(QStringLiteral("network/proxyport"), 0);
    // A port outside 0 to 65535, such as 70000, reads as 0.
    return port >= 0 && port <= 65535 ? port : 0;
}

bool HCSettings::useProxyAuth() const
{
    return readBool(QStringLiteral("network/useproxyauth"));
}

QString HCSettings::proxyUname() const
{
    return readString(QStringLiteral("network/proxyuname"));
}

QString HCSettings::proxyPasswd() const
{
    // Deciphered again at each call; unlike the account password, no copy is kept in memory.
    QMutexLocker lock(&settingsMutex());
    return decipher(readLocked(kProxyPasswd).toString());
}

QString HCSettings::uname() const
{
    // The name is stored as typed and lowered on reading, so comparisons with this result need
    // lower case.
    return readString(kUname).toLower();
}

QString HCSettings::passwd()
{
    // The lock covers the whole method because it may fill the cache. A stored password is
    // deciphered once, and later calls return the copy until a setter or clearPasswd changes it. A
    // missing password is not cached.
    QMutexLocker lock(&settingsMutex());
    if (m_passwordKnown)
        return m_password;
    const QString stored = readLocked(kPasswd).toString();
    if (stored.isEmpty())
        return stored;
    m_password = decipher(stored);
    m_passwordKnown = true;
    return m_password;
}

QString HCSettings::devName() const
{
    return readString(QStringLiteral("locale/devname"));
}

QString HCSettings::language() const
{
    // Without a stored choice the first two letters of the system locale are used, so de_DE gives
    // de.
    return readString(QStringLiteral("locale/language"), QLocale::system().name().left(2));
}

QString HCSettings::sid() const
{
    return readString(QStringLiteral("locale/sid"));
}

bool HCSettings::isSetupCompleted() const
{
    return readBool(kSetupCompleted, false);
}

bool HCSettings::isSyncEnabled() const
{
    return readBool(QStringLiteral("sync/enabled"), false);
}

bool HCSettings::isSyncSetup() const
{
    return readBool(QStringLiteral("sync/setup"), false);
}

bool HCSettings::isSyncSetupCompleted() const
{
    // This key lies below "sync/setup", which holds a value of its own. Removing that key would
    // remove this one too.
    return readBool(QStringLiteral("sync/setup/completed"), false);
}

QString HCSettings::syncFolderLocation() const
{
    return readString(QStringLiteral("sync/local/location"), defaultSyncFolderLocation());
}

QString HCSettings::syncDbPath() const
{
    // The default needs the data folder, which takes the mutex itself.
    const QString fallback = defaultSyncDbPath();
    return readString(QStringLiteral("sync/dbpath"), fallback);
}

// The choice is made once per process, on the first call, and other threads wait for it. The
// folder check writes its finding to the file before the value is read back, so it overrides what
// an earlier run stored. Writing takes the mutex, so the caller must not hold it.
int HCSettings::appDirLocation()
{
    static const bool decided = [this] {
        // A data folder that already holds databases in the local folder wins.
        setAppDirLocationHint(
            QFileInfo(localAppDataPath() + QStringLiteral("/db")).isDir() ? AppDataLocal : AppDataRoaming);
        heldLocation = readInt(kAppDir, 1);
        return true;
    }();
    Q_UNUSED(decided)
    const int location = heldLocation;
    // A number that is neither of the two locations is reported as 0.
    return location == AppDataRoaming || location == AppDataLocal ? location : 0;
}

bool HCSettings::includeHidden() const
{
    return readBool(QStringLiteral("includeHidden"), false);
}

bool HCSettings::notifyOnCompletedTransfer() const
{
    return readBool(QStringLiteral("notifyOnCompletedTransfer"), true);
}

bool HCSettings::useBytes() const
{
    return readBool(QStringLiteral("useBytes"), true);
}

bool HCSettings::sleepManagerEnabled() const
{
    return readBool(QStringLiteral("sleepManagerEnabled"), true);
}

QString HCSettings::lastDownloadLocation() const
{
    return readString(QStringLiteral("lastDownloadLocation"), QDir::homePath());
}

bool HCSettings::isPaused() const
{
    return readBool(QStringLiteral("ispaused"), false);
}

QString HCSettings::updateChannel() const
{
    return readString(QStringLiteral("update/channel"), QStringLiteral("2018"));
}

bool HCSettings::isPatchApplied() const
{
    return readBool(QStringLiteral("patch/applied"), false);
}

bool HCSettings::isPatchAppliedAgain() const
{
    return readBool(QStringLiteral("patch/applied_again"), false);
}

QString HCSettings::logLevel() const
{
    return readString(QStringLiteral("loglevel"), QStringLiteral("DEBUG"));
}

bool HCSettings::useDesktopScaling() const
{
    return readBool(QStringLiteral("win/use_desktop_scaling"), true);
}

QByteArray HCSettings::hthValue(const QString &name) const
{
    // An absent name gives an empty array.
    return read(kHth + QLatin1Char('/') + name).toByteArray();
}

// --- derived values ---------------------------------------------------------------

QString HCSettings::serverUrl() const
{
    QString protocol;
    int port = 443;
    QString ctxp;
    {
        // The three parts are read under one lock, so another thread's change cannot slip in
        // between them. The brand's host is asked for after the lock is released.
        QMutexLocker lock(&settingsMutex());
        const QVariant storedProtocol = readLocked(QStringLiteral("network/protocol"));
        protocol = storedProtocol.isValid() ? storedProtocol.toString() : QStringLiteral("https");
        const qint64 storedPort = toInt64(readLocked(QStringLiteral("network/port")), 443);
        // A port of 0, or one above 65535, falls back to 443.
        port = storedPort > 0 && storedPort <= 65535 ? static_cast<int>(storedPort) : 443;
        const QVariant storedCtxp = readLocked(QStringLiteral("network/ctxp"));
        ctxp = storedCtxp.isValid() ? storedCtxp.toString() : QStringLiteral("/hfs");
    }
    // The stored "network/host" is not consulted: hosts are the brand's configuration.
    const QString host = WhiteLabel::instance()->apiHost();
    QString url = protocol + QStringLiteral("://") + host;
    // A host configured with its own port keeps it.
    const bool hostHasPort = host.contains(QLatin1Char(':')) && !host.endsWith(QLatin1Char(']'));
    // The port is added only when it differs from the protocol's usual one: https with 8443 and
    // the path /hfs ends in :8443/hfs, while 443 is left out. Protocols other than http and https
    // get no port. A bracketed IPv6 host ends in ] and counts as having no port despite its
    // colons.
    if (!hostHasPort
        && ((protocol == QLatin1String("http") && port != 80)
            || (protocol == QLatin1String("https") && port != 443)))
        url += QLatin1Char(':') + QString::number(port);
    return url + ctxp;
}

QString HCSettings::clientId() const
{
    QString id;
    {
        QMutexLocker lock(&settingsMutex());
        // Only a serial that was found is cached. After a failure the string stays null, so the
        // next call asks the system again.
        if (cachedClientId.isNull()) {
            const QString systemRoot = platform::environmentVariable(QStringLiteral("SYSTEMROOT"));
            const std::optional<quint32> serial = platform::volumeSerial(systemRoot.left(3));
            if (serial)
                cachedClientId = QString::number(*serial).leftJustified(30, QLatin1Char('s'));
            else
                settingsLog.error(
                    QStringLiteral("Could not get client ID from system %1 %2").arg(systemRoot).arg(0));
        }
        id = cachedClientId;
    }
    if (id.isNull())
        return {};
    // The same trimming as in clientIdFromSerial; a change to one must be made in the other, or
    // the two give different ids for one serial.
    id.chop(1);
    id = id.mid(1);
    // The round trip proves that both keys load; without them the id is empty.
    RsaCrypt crypt;
    const QByteArray block = QByteArray::fromBase64(crypt.encrypt(id.toLatin1()).toBase64());
    return QString::fromLatin1(crypt.decrypt(block));
}

QString HCSettings::defaultSyncFolderLocation() const
{
    return QDir::homePath() + QLatin1Char('/') + WhiteLabel::instance()->syncFolderName();
}

QString HCSettings::defaultSyncDbPath() const
{
    return app_dir_path() + QStringLiteral("/db/dlsq.db");
}

QString HCSettings::tempDir() const
{
    // A private per-user folder: the runtime folder is 0700 and ours alone.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder the user's number keeps accounts apart: name app and user 1000 give
    // app-1000 in the system's temporary folder, and app again inside it.
    if (base.isEmpty())
        base = QDir::tempPath() + QLatin1Char('/') + WhiteLabel::instance()->tempDirName() + QLatin1Char('-')
            + QString::number(::getuid());
    const QString path = base + QLatin1Char('/') + WhiteLabel::instance()->tempDirName();
    QMutexLocker lock(&settingsMutex());
    // The permissions are set on an existing folder too, not only on a new one. If the folder
    // cannot be made, the base is returned.
    if (QFileInfo(path).isDir() || QDir().mkpath(path)) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    return base;
}

// Asks the log-on entry itself and not the stored "runatstartup" value, so an entry removed by
// hand reads as off. An entry whose program lies outside this program's folder also reads as off.
bool HCSettings::runAtStartUp() const
{
    const QString program = AutostartEntry::program(WhiteLabel::instance()->runKeyValueName());
    return !program.isEmpty() && program.contains(QCoreApplication::applicationDirPath());
}

bool HCSettings::updatesAllowed() const
{
    // On unless the file holds "false" or "0" under this key.
    return readHiddenSwitch(QStringLiteral("TmRqWsZbNcYhLfKgJdVx"), true);
}

bool HCSettings::syncFolderShouldCheckCapabilities() const
{
    // Off unless the file holds "true" or "1" under this key.
    return readHiddenSwitch(QStringLiteral("Nq8GzCv4XbL6pTw1HmK9jRd3SfY5aQe"), false);
}

// A finished set-up with a user name shorter than four characters, such as "bob" or none at all,
// is marked unfinished again. The result is true either way, so callers learn the outcome from
// isSetupCompleted().
bool HCSettings::checkSetupCompleted()
{
    if (isSetupCompleted() && uname().size() < 4)
        setupIncomplete();
    return true;
}

// --- plain setters ----------------------------------------------------------------

void HCSettings::setSyncEnabled(bool enabled)
{
    write(QStringLiteral("sync/enabled"), enabled);
}

void HCSettings::setSyncSetup(bool setup)
{
    write(QStringLiteral("sync/setup"), setup);
}

void HCSettings::setSyncSetupCompleted(bool completed)
{
    write(QStringLiteral("sync/setup/completed"), completed);
    // Only completion is announced; taking it back is stored silently.
    if (completed)
        emit syncSetupCompleted();
}

void HCSettings::setSyncFolderLocation(const QString &location)
{
    write(QStringLiteral("sync/local/location"), location);
    emit syncFolderLocationChanged(location);
}

void HCSettings::setSyncDbPath(const QString &path)
{
    write(QStringLiteral("sync/dbpath"), path);
}

void HCSettings::setPatchApplied(bool applied)
{
    write(QStringLiteral("patch/applied"), applied);
}

void HCSettings::setPatchAppliedAgain(bool applied)
{
    write(QStringLiteral("patch/applied_again"), applied);
}

void HCSettings::setUseDesktopScaling(bool use)
{
    write(QStringLiteral("win/use_desktop_scaling"), use);
}

void HCSettings::setHthValue(const QString &name, const QByteArray &value)
{
    write(kHth + QLatin1Char('/') + name, value);
}

void HCSettings::clearHthValues()
{
    // The whole group goes in a single write, so no reader finds it half removed.
    QMutexLocker lock(&settingsMutex());
    removeLocked(kHth);
}

void HCSettings::clearPasswd()
{
    // The file and the memory copy are cleared under one lock. Otherwise passwd() could run
    // between the two steps and hand out the old password.
    QMutexLocker lock(&settingsMutex());
    removeLocked(kPasswd);
    // Removed means removed: no stale copy outlives the stored one.
    m_password.clear();
    m_passwordKnown = false;
}

// --- slots ----------------------------------------------------------------------

void HCSettings::setAppDirLocationHint(AppDataLocationType location)
{
    // Changes the file only. Once appDirLocation has decided, the folder in use stays the same for
    // this run, and the next run's folder check writes its own finding.
    write(kAppDir, static_cast<int>(location));
}

void HCSettings::setNotifyOnCompletedTransfer(bool notify)
{
    write(QStringLiteral("notifyOnCompletedTransfer"), notify);
}

void HCSettings::setShouldHashOnDownload(bool hash)
{
    write(QStringLiteral("network/download/shouldHash"), hash);
    // Carries the object and not the changed key, so receivers read again whatever they depend on.
    emit settingsChanged(this);
}

void HCSettings::setLastDownloadLocation(const QString &location)
{
    write(QStringLiteral("lastDownloadLocation"), location);
    emit settingsChanged(this);
}

void HCSettings::setShouldShowDownloadDialog(bool show)
{
    write(QStringLiteral("shouldShowDownloadDialog"), show);
    emit settingsChanged(this);
}

void HCSettings::sethasUnderstoodConcurrentTransfers(bool understood)
{
    write(QStringLiteral("network/multipletransfersusemoreresourcesok"), understood);
}

void HCSettings::setUseKiloBits(bool useBytes)
{
    // Stores the argument as it is under "useBytes", so useBytes() returns the same truth value
    // afterwards.
    write(QStringLiteral("useBytes"), useBytes);
    emit settingsChanged(this);
}

void HCSettings::setUseCustomUlRate(bool custom)
{
    write(QStringLiteral("network/customrate/u"), custom);
    emit settingsChanged(this);
}

void HCSettings::setUseCustomDlRate(bool custom)
{
    write(QStringLiteral("network/customrate/d"), custom);
    emit settingsChanged(this);
}

void HCSettings::setDownloadRate(qlonglong rate)
{
    // The number is stored and signalled as given; only the getter turns a negative rate into 0.
    write(QStringLiteral("network/downloadrate"), rate);
    emit downloadRateChanged(rate);
}

void HCSettings::setUploadRate(qlonglong rate)
{
    write(QStringLiteral("network/uploadrate"), rate);
    // An upload change is announced twice, first in general and then with its value; a download
    // change sends only its own signal.
    emit ratesChanged(this);
    emit uploadRateChanged(rate);
}

void HCSettings::setBandwidthPercent(int percent)
{
    // The key's spelling is part of the file format. Another spelling would lose the values
    // already stored.
    write(QStringLiteral("network/bandwitdh"), percent);
    emit settingsChanged(this);
}

void HCSettings::setBandwidthDownloadPercent(int percent)
{
    write(QStringLiteral("network/bandwitdhDownload"), percent);
    emit settingsChanged(this);
}

void HCSettings::setUseDownloadwizardToolTip(bool use)
{
    write(QStringLiteral("network/showdownloadertooltip"), use);
}

void HCSettings::setNetworkScanInterval(int interval)
{
    write(QStringLiteral("network/networkscaninterval"), interval);
}

void HCSettings::setupCompleted()
{
    write(kSetupCompleted, true);
    // Listeners to the general signal hear of the change before those that wait for setupComplete;
    // the stored value is in place for both.
    emit settingsChanged(this);
    emit setupComplete();
}

void HCSettings::setupIncomplete()
{
    write(kSetupCompleted, false);
    emit settingsChanged(this);
}

void HCSettings::foldersCompleted()
{
    write(QStringLiteral("folders/completed"), true);
    emit settingsChanged(this);
}

void HCSettings::minimizedToTray()
{
    write(QStringLiteral("setup/minimized"), true);
    emit settingsChanged(this);
}

void HCSettings::restoredFromTray()
{
    write(QStringLiteral("setup/minimized"), false);
    emit settingsChanged(this);
}

void HCSettings::setHasClosed(int times)
{
    write(QStringLiteral("closedgui/times"), times);
    emit settingsChanged(this);
}

void HCSettings::setLanguage(const QString &language)
{
    write(QStringLiteral("locale/language"), language);
    emit languageChanged(language);
}

void HCSettings::setUname(const QString &user)
{
    write(kUname, user);
    // passwd() takes the mutex, which write() has released by now. The name goes out as typed,
    // while uname() gives it in lower case.
    emit userInfoChanged(user, passwd());
    emit settingsChanged(this);
}

void HCSettings::setPasswd(const QString &password)
{
    {
        QMutexLocker lock(&settingsMutex());
        // The memory copy is set before encryption is tried, so the password works for this run
        // even when it cannot be stored. In that case an empty text replaces the old stored
        // password, which therefore does not return at the next start.
        m_password = password;
        m_passwordKnown = true;
        const QString stored = encipher(password);
        if (stored.isEmpty())
            settingsLog.warn(
                QStringLiteral("The password could not be stored; it is kept for this run only"));
        writeLocked(kPasswd, stored);
    }
    // uname() locks the mutex itself, so it has to be called outside the block above.
    emit userInfoChanged(uname(), password);
    emit settingsChanged(this);
}

void HCSettings::setDevName(const QString &name)
{
    write(QStringLiteral("locale/devname"), name);
    emit settingsChanged(this);
}

void HCSettings::setExcludeUpdate(const QString &version)
{
    write(QStringLiteral("excludeUpdate"), version);
    emit settingsChanged(this);
}

void HCSettings::setAdvancedNetworking(bool advanced)
{
    write(QStringLiteral("network/advancedNetworking"), advanced);
    emit settingsChanged(this);
}

void HCSettings::setProtocol(const QString &protocol)
{
    // serverUrl() keeps no copy, so its next call uses the new protocol.
    write(QStringLiteral("network/protocol"), protocol);
    emit settingsChanged(this);
}

void HCSettings::setIgnoreSSL(bool ignore)
{
    // Stored only: certificate checks never read it.
    write(QStringLiteral("network/ignoreSSL"), ignore);
    emit settingsChanged(this);
}

void HCSettings::setHost(const QString &host)
{
    write(QStringLiteral("network/host"), host);
    emit settingsChanged(this);
}

void HCSettings::setPort(int port)
{
    // Stored unchecked; serverUrl() replaces a port out of range with 443.
    write(QStringLiteral("network/port"), port);
    emit settingsChanged(this);
}

void HCSettings::setCtxp(const QString &ctxp)
{
    write(QStringLiteral("network/ctxp"), ctxp);
    emit settingsChanged(this);
}

void HCSettings::setVersionDownloaded(bool downloaded)
{
    write(QStringLiteral("newVersionDownloaded"), downloaded);
    emit settingsChanged(this);
}

void HCSettings::setToVersion(const QString &version)
{
    write(QStringLiteral("toVersion"), version);
    emit settingsChanged(this);
}

void HCSettings::setHasUpdated(bool updated)
{
    write(QStringLiteral("hasUpdated"), updated);
    emit settingsChanged(this);
}

void HCSettings::setIncludeHidden(bool include)
{
    write(QStringLiteral("includeHidden"), include);
    emit includeHiddenChanged(include);
}

void HCSettings::setPaused(bool paused)
{
    {
        QMutexLocker lock(&settingsMutex());
        // The flag and its time go into one write, so a pause is not stored without its moment. On
        // resuming, only the flag changes and the time of the last pause remains.
        QList<QPair<QString, QVariant>> values { { QStringLiteral("ispaused"), paused } };
        if (paused)
            values.append({ QStringLiteral("whenpaused"), QDateTime::currentSecsSinceEpoch() });
        writeLocked(values);
    }
    emit pausedChanged(paused);
}

void HCSettings::setUseProxy(int use)
{
    write(QStringLiteral("network/useproxy"), use);
    // The setters for proxy host, port, user, password and authentication emit nothing. Calling
    // this one last lets listeners find all the new values.
    emit proxyChanged();
}

void HCSettings::setProxyHost(const QString &host)
{
    write(QStringLiteral("network/proxyhost"), host);
}

void HCSettings::setProxyPort(int port)
{
    write(QStringLiteral("network/proxyport"), port);
}

void HCSettings::setDisabled(bool disabled)
{
    write(QStringLiteral("network/disabled"), disabled);
    emit settingsChanged(this);
}

void HCSettings::setUseProxyAuth(bool use)
{
    write(QStringLiteral("network/useproxyauth"), use);
}

void HCSettings::setProxyUname(const QString &user)
{
    write(QStringLiteral("network/proxyuname"), user);
}

void HCSettings::setProxyPass(const QString &password)
{
    QMutexLocker lock(&settingsMutex());
    // When encryption fails, the empty text still replaces the earlier password, and no copy is
    // kept for this run.
    const QString stored = encipher(password);
    if (stored.isEmpty())
        settingsLog.warn(QStringLiteral("The proxy password could not be stored"));
    writeLocked(kProxyPasswd, stored);
}

void HCSettings::setEnabled(bool enabled)
{
    write(QStringLiteral("enabled"), enabled);
    // The flag is passed on unchanged, so true still means enabled.
    emit disableHarvo(enabled);
    emit settingsChanged(this);
}

void HCSettings::setCapacity(QPair<qreal, qreal> capacity)
{
    {
        QMutexLocker lock(&settingsMutex());
        // The pair holds the total first and the used amount second, and both go into one write.
        writeLocked({ { QStringLiteral("capacity/has"), static_cast<double>(capacity.first) },
            { QStringLiteral("capacity/used"), static_cast<double>(capacity.second) } });
    }
    emit settingsChanged(this);
    // The signal takes the used amount first, the reverse of the pair, in whole numbers: (100.7,
    // 20.2) is sent as 20, 100.
    emit capacityChanged(truncated(capacity.second), truncated(capacity.first));
}

void HCSettings::resetCSID()
{
    {
        QMutexLocker lock(&settingsMutex());
        // Removes the value that setSID stores, so sid() is empty afterwards. The data held by
        // setCSID in memory is not touched.
        removeLocked(QStringLiteral("locale/sid"));
    }
    emit settingsChanged(this);
}

void HCSettings::setSID(const QString &sid)
{
    write(QStringLiteral("locale/sid"), sid);
    emit settingsChanged(this);
}

void HCSettings::setMaxDownloads(int n)
{
    write(QStringLiteral("network/maxdownloadthreads"), n);
    // Sends the number as given, although a stored 0 reads back as the default 6.
    emit maxDownloadsChanged(n);
}

void HCSettings::setMaxUploads(int n)
{
    write(QStringLiteral("network/maxuploadthreads"), n);
    emit maxUploadsChanged(n);
}

void HCSettings::setHasPurgedCacheForVersion(const QString &version)
{
    write(QStringLiteral("imagecache/version"), version);
}

void HCSettings::setRunAtStartUp(bool run)
{
    {
        // The mutex is held across both steps, so two calls at once cannot leave the stored value
        // from one and the log-on entry from the other. The entry gets the full program path,
        // which contains the folder that runAtStartUp() looks for.
        QMutexLocker lock(&settingsMutex());
        writeLocked(QStringLiteral("runatstartup"), run);
        const QString name = WhiteLabel::instance()->runKeyValueName();
        const bool ok = run ? AutostartEntry::write(name, WhiteLabel::instance()->productName(),
                            QCoreApplication::applicationFilePath())
                            : AutostartEntry::remove(name);
        // The stored value stays even if the entry could not be changed; runAtStartUp() then tells
        // the actual state.
        if (!ok)
            settingsLog.warn(QStringLiteral("Could not update the log-on start entry %1")
                                 .arg(AutostartEntry::filePath(name)));
    }
    emit settingsChanged(this);
}

void HCSettings::setUseScheduledBackup(bool use)
{
    write(QStringLiteral("ScheduledBackup/useScheduledBackup"), use);
    emit useScheduledBackupStateChanged(use);
}

void HCSettings::setHasConfirmedAlwaysScanIncomplete(int value)
{
    write(QStringLiteral("ScheduledBackup/ScanWhenIncompleteSchedule"), value);
}

void HCSettings::setHasConfirmedAlwaysScanMissingMp(int value)
{
    write(QStringLiteral("ScheduledBackup/ScanMissingFolderReappeared"), value);
}

void HCSettings::setHasConfirmedAlwaysScanNewMountpointWhileScheduled(int value)
{
    write(QStringLiteral("ScheduledBackup/ScanNewFolderWhileScheduled"), value);
}

void HCSettings::setHasConfirmedAlwaysScanMissedXTimesNoDuration(int value)
{
    write(QStringLiteral("ScheduledBackup/ScanWhenMissedXTimes"), value);
}

void HCSettings::setShouldlog(bool should)
{
    // exchange sets the flag and returns the old one in a single step, so of several threads
    // setting the same value only the one that changed it emits. The flag is not stored in the
    // file.
    if (m_shouldLog.exchange(should) != should)
        emit shouldLogChanged(should);
}

void HCSettings::setCSID(QByteArray csid, QByteArray license)
{
    bool changed = false;
    {
        QMutexLocker lock(&settingsMutex());
        // Compared before the new values are stored, so setting the same pair again sends no
        // signal. Both live in memory only.
        changed = csid != m_csid || license != m_license;
        m_csid = csid;
        m_license = license;
    }
    if (changed)
        emit CsidChanged(csid, license);
}

void HCSettings::setCredentials(QString u, QString p)
{
    {
        QMutexLocker lock(&settingsMutex());
        m_password = p;
        m_passwordKnown = true;
        const QString stored = encipher(p);
        if (stored.isEmpty())
            settingsLog.warn(
                QStringLiteral("The password could not be stored; it is kept for this run only"));
        // Name and password are stored in one write, so the file does not get one without the
        // other. Listeners hear of the pair once, whereas setUname followed by setPasswd would
        // first announce the new name with the old password.
        writeLocked({ { kUname, u }, { kPasswd, stored } });
    }
    emit userInfoChanged(u, p);
}
