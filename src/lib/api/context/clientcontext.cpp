/*
 * Keeps the client's identity and derives what requests need: headers, service URLs and the
 * User-Agent. The setters write to the shared record and current() copies it, so a copy does not
 * see later changes and its const methods need no lock. Endpoints come from the brand's hosts
 * through hostUrl(), not from the stored server URL.
 */
#include "clientcontext.h"

#include "tlsconfig.h"

#include "hcsettings.h"
#include "requestsettings.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace {

struct Shared
{
    QMutex mutex;
    clientcontext record;
};

Shared &shared()
{
    // Made on first use, which C++ guarantees to happen once even with several threads.
    static Shared s;
    return s;
}

} // namespace

clientcontext clientcontext::current()
{
    QMutexLocker lock(&shared().mutex);
    clientcontext &record = shared().record;
    // Built at the first call and then kept, so a later change of product name or version has no
    // effect. It runs with the mutex held: nothing called here may come back to current() or a
    // setter, as this QMutex cannot be locked twice by one thread.
    if (record.m_userAgent.isEmpty()) {
        record.m_userAgent = buildUserAgent(
            WhiteLabel::instance()->productName(), QCoreApplication::applicationVersion(), osName());
    }
    return record;
}

void clientcontext::setServerUrl(const QString &url)
{
    // Read before the lock is taken, so that no settings code runs while the record is held.
    const QString id = HCSettings::instance()->clientId();
    QMutexLocker lock(&shared().mutex);
    shared().record.m_serverUrl = url;
    shared().record.m_clientId = id;
}

void clientcontext::setDevice(const QString &clientId, const QString &sid, const QString &deviceName)
{
    {
        QMutexLocker lock(&shared().mutex);
        clientcontext &record = shared().record;
        record.m_clientId = clientId;
        record.m_sid = sid;
        record.m_device = deviceName;
    }
    // Saved after unlocking: the settings' change signals may reach code that
    // reads the client context, which would otherwise deadlock.
    HCSettings::instance()->setSID(sid);
    HCSettings::instance()->setDevName(deviceName);
}

void clientcontext::setLoggedIn(bool loggedIn)
{
    QMutexLocker lock(&shared().mutex);
    shared().record.m_loggedIn = loggedIn;
}

// Uses the values of this copy. The User-Agent is filled in by current(), so an object made by the
// default constructor has an empty one.
bool clientcontext::setRequestHeaders(QNetworkRequest &request) const
{
    request.setRawHeader("User-Agent", m_userAgent);
    request.setRawHeader("X-HarvoAPIVersion", "2.2");
    if (!m_device.isEmpty())
        request.setRawHeader("X-Hfs-DeviceName", m_device.toUtf8());
    return true;
}

EndpointResult clientcontext::endpoints() const
{
    const WhiteLabel *brand = WhiteLabel::instance();
    EndpointResult result;
    // Two levels of keys lead to a base URL, and the inner table appears when its outer key is
    // first used. "mode" holds two entries; api/api and brand/default share the brand's api host.
    auto &table = result.endpoints;
    table[QStringLiteral("mode")][QStringLiteral("bin")] = hostUrl(brand->host(QStringLiteral("download")));
    table[QStringLiteral("umode")][QStringLiteral("nomultipart")]
        = hostUrl(brand->host(QStringLiteral("upload")));
    table[QStringLiteral("default")][QStringLiteral("default")]
        = hostUrl(brand->host(QStringLiteral("storage")));
    table[QStringLiteral("tasks")][QStringLiteral("tasks")] = hostUrl(brand->host(QStringLiteral("tasks")));
    table[QStringLiteral("api")][QStringLiteral("api")] = hostUrl(brand->host(QStringLiteral("api")));
    table[QStringLiteral("mode")][QStringLiteral("liststream2")]
        = hostUrl(brand->host(QStringLiteral("liststream")));
    table[QStringLiteral("brand")][QStringLiteral("default")] = hostUrl(brand->host(QStringLiteral("api")));
    return result;
}

QString clientcontext::allocateUrl() const
{
    QString base = hostUrl(WhiteLabel::instance()->host(QStringLiteral("api")));
    // The host may end in slashes; they are cut so that the path does not begin with a double one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/files/v1/allocate");
}

QString clientcontext::hostUrl(const QString &host)
{
    if (host.startsWith(QLatin1String("https://")) || host.startsWith(QLatin1String("http://")))
        return host;
    // Plain http is considered only for a host with a port: a loopback host without one still gets
    // https, as does every host reaching this point while the extra CA variable is set.
    if (host.contains(QLatin1Char(':'))) {
        // Credentials travel in the clear over http: only a local service may
        // have it, and not one whose CA was trusted for it (that one speaks TLS).
        const QUrl probe(QStringLiteral("http://") + host);
        if (Hftp::isLoopbackHost(probe.host()) && qEnvironmentVariableIsEmpty(TLSConfig::ExtraCaVariable))
            return QStringLiteral("http://") + host;
    }
    return QStringLiteral("https://") + host;
}

QString clientcontext::windowsName(const OsVersionInfo &info)
{
    const bool workstation = info.productType == 1;
    // Packs the version into one number: 6.1 becomes 601, while 10.0 becomes 1000, which has no
    // case and gives the default text.
    const int v = info.major * 100 + info.minor;
    switch (v) {
    case 501:
        return QStringLiteral("Windows XP");
    case 502:
        if (info.serverR2 == 0 && (info.suiteMask & 0x8000))
            return QStringLiteral("WWindows Home Server");
        return QStringLiteral("Windows Server 2003");
    case 500:
    case 600:
        return workstation ? QStringLiteral("Windows Vista") : QStringLiteral("Windows Server 2008");
    case 601:
        return workstation ? QStringLiteral("Windows 7") : QStringLiteral("Windows Server 2008 R2");
    case 602:
        return workstation ? QStringLiteral("Windows 8") : QStringLiteral("Windows Server 2012");
    case 503:
    case 603:
        return workstation ? QStringLiteral("Windows 8.1") : QStringLiteral("Windows Server 2012 R2");
    default:
        return QStringLiteral("Unsupported Windows version");
    }
}

// A product name in the record wins over the version table. With no product or architecture name,
// version 6.1.7601, product type 1 and processor 9 give "Windows_7 6.1.7601 x86_64".
QString clientcontext::describeOs(const OsVersionInfo &info)
{
    QString name = info.productName.isEmpty() ? windowsName(info) : info.productName;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString version = QStringLiteral("%1.%2.%3").arg(info.major).arg(info.minor).arg(info.build);
    QString arch = info.architectureName;
    if (arch.isEmpty())
        arch = info.processorArchitecture == 9 ? QStringLiteral("x86_64") : QStringLiteral("x86");
    return QStringLiteral("%1 %2 %3").arg(name, version, arch);
}

QString clientcontext::osName()
{
    // Worked out once per process and then reused.
    static const QString name = describeOs(OsVersionInfo::current());
    return name;
}

// Underscores keep the product name one word: "My App", "1.2" and "Windows_7 6.1.7601 x86_64" give
// "Desktop_My_App 1.2 Windows_7 6.1.7601 x86_64".
QByteArray clientcontext::buildUserAgent(
    const QString &productName, const QString &version, const QString &os)
{
    QString product = productName;
    product.replace(QLatin1Char(' '), QLatin1Char('_'));
    QString text = QStringLiteral("Desktop_") + product + QLatin1Char(' ') + version + QLatin1Char(' ') + os;
    text.replace(QString::fromUtf8("\xc3\x83\xc2\xb8"), QStringLiteral("o"));
    return text.toLatin1();
}
