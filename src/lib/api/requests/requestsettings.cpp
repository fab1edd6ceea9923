/*
 * Builds the URLs of service requests from one shared settings record, and judges finished URLs
 * for sending and logging. The setters and getters copy values in or out under that record's lock.
 * buildUrl and buildUrlAsNamed both go through buildUrlIn, which takes the server from baseUrlFor
 * and the query from encodeForm. Among the checks on a finished QUrl, only isServiceUrl also needs
 * the server roots.
 */
#include "requestsettings.h"

#include <QHostAddress>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QUrlQuery>
#include <QWriteLocker>

namespace Hftp {

namespace {

struct Settings
{
    QReadWriteLock lock;
    ServerRoots roots;
    QByteArray userAgent = QByteArrayLiteral("Not a useragent");
    QByteArray deviceName;
};

// A function-local static is built on first use, and C++ makes that thread-safe, so the lock
// exists before a caller can take it.
Settings &settings()
{
    static Settings s;
    return s;
}

// Query keys whose values are secrets and never reach a log or error text.
bool isSecretKey(const QString &key)
{
    return key == QLatin1String("APIKEY") || key == QLatin1String("authToken")
        || key == QLatin1String("access_token") || key == QLatin1String("token");
}

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

} // namespace

void set_server_roots(const ServerRoots &roots)
{
    QWriteLocker lock(&settings().lock);
    settings().roots = roots;
}

// The copy is made while the read lock is held, so the caller can walk the result without locking.
ServerRoots server_roots()
{
    QReadLocker lock(&settings().lock);
    return settings().roots;
}

void set_user_agent(const QByteArray &userAgent)
{
    QWriteLocker lock(&settings().lock);
    settings().userAgent = userAgent;
}

QByteArray user_agent_bytes()
{
    QReadLocker lock(&settings().lock);
    return settings().userAgent;
}

QString user_agent()
{
    return QString::fromLatin1(user_agent_bytes());
}

void set_device_name(const QByteArray &utf8Name)
{
    QWriteLocker lock(&settings().lock);
    settings().deviceName = utf8Name;
}

QByteArray device_name()
{
    QReadLocker lock(&settings().lock);
    return settings().deviceName;
}

QString baseUrlFor(const QHash<QString, QString> &query)
{
    QReadLocker lock(&settings().lock);
    const ServerRoots &roots = settings().roots;
    // Missing entries read as empty; the shared table is never written here.
    QString base = roots.value(QStringLiteral("default")).value(QStringLiteral("default"));
    // When an item's key names a group, that group is searched by the item's value, then by the
    // key, then by "default". For the item host=eu and a group "host" that holds only "default",
    // that entry is returned. A group with none of the three passes the search on to the next
    // item. QHash has no defined order, so the choice is predictable only while at most one item
    // matches a group.
    for (auto it = query.constBegin(); it != query.constEnd(); ++it) {
        const auto group = roots.constFind(it.key());
        if (group == roots.constEnd())
            continue;
        for (const QString &key : { it.value(), it.key(), QStringLiteral("default") }) {
            const auto entry = group->constFind(key);
            if (entry != group->constEnd())
                return *entry;
        }
    }
    return base;
}

QString taskPath(const QString &url)
{
    // "http" alone would also take relative names such as "httpdocs/x" for URLs.
    const bool asIs = url.startsWith(QLatin1Char('/')) || url.startsWith(QLatin1String("https://"))
        || url.startsWith(QLatin1String("http://"));
    return asIs ? url : QLatin1Char('/') + url;
}

// A space becomes "%20" rather than "+", and a literal "+" becomes "%2B", so the two stay
// distinct.
QByteArray encodeFormValue(const QString &value)
{
    return QUrl::toPercentEncoding(value, QByteArrayLiteral("/:"));
}

QByteArray encodeForm(const QHash<QString, QString> &fields)
{
    QByteArray out;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        // Each pair adds at least "=", so out is empty only before the first pair and no stray "&"
        // appears. The field a with value "x&y" gives "a=x%26y".
        if (!out.isEmpty())
            out += '&';
        out += encodeFormValue(it.key()) + '=' + encodeFormValue(it.value());
    }
    return out;
}

namespace {

// Shared by both public builders; compose decides whether a relative path is brought to Unicode
// form C first. A relative path must start with "/", because it is appended directly to a base URL
// that has no trailing slash.
QUrl buildUrlIn(const QString &path, const QHash<QString, QString> &query, bool hfsPrefix, bool compose)
{
    QUrl url;
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
        url = QUrl(path, QUrl::TolerantMode);
    } else {
        const QString normalized = compose ? path.normalized(QString::NormalizationForm_C) : path;
        QByteArray text = baseUrlFor(query).toLatin1();
        if (hfsPrefix)
            text += "/hfs";
        // The path is plain text, so "%", "?" and "#" are encoded too: "/a b#1" becomes
        // "/a%20b%231" and cannot spill into a query or fragment.
        text += QUrl::toPercentEncoding(normalized, QByteArrayLiteral("/:"));
        url = QUrl::fromEncoded(text, QUrl::TolerantMode);
    }
    const QByteArray encodedQuery = encodeForm(query);
    // A null query removes the "?" as well, including a query that came with an absolute URL.
    if (encodedQuery.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(QString::fromLatin1(encodedQuery), QUrl::StrictMode);
    return url;
}

} // namespace

QUrl buildUrl(const QString &path, const QHash<QString, QString> &query, bool hfsPrefix)
{
    return buildUrlIn(path, query, hfsPrefix, true);
}

QUrl buildUrlAsNamed(const QString &path, const QHash<QString, QString> &query, bool hfsPrefix)
{
    return buildUrlIn(path, query, hfsPrefix, false);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isPermittedScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https")
        || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

bool isServiceUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if (!secure && !(scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return false;
    // Works on a copy, so the lock is not held while the root URLs are parsed.
    const ServerRoots roots = server_roots();
    for (const auto &group : roots) {
        for (const QString &base : group) {
            const QUrl root(base);
            if (root.scheme().toLower() == scheme && root.host().compare(url.host(), Qt::CaseInsensitive) == 0
                && effectivePort(root) == effectivePort(url))
                return true;
        }
    }
    return false;
}

bool shouldLogUrl(const QUrl &url)
{
    const QUrlQuery query(url);
    // Checked first, so an APIKEY item rules out logging even when "dl", "dlDir" or "mode" is
    // present.
    if (query.hasQueryItem(QStringLiteral("APIKEY")))
        return false;
    return query.hasQueryItem(QStringLiteral("dl")) || query.hasQueryItem(QStringLiteral("dlDir"))
        || query.hasQueryItem(QStringLiteral("mode"));
}

bool shouldLogRequest(const QNetworkRequest &request)
{
    return shouldLogUrl(request.url());
}

QString logUrl(const QUrl &url)
{
    const auto items = QUrlQuery(url).queryItems();
    for (const auto &item : items) {
        if (isSecretKey(item.first))
            return url.toString(QUrl::RemoveQuery);
    }
    return url.toString();
}

QString redactUrl(const QString &text, const QUrl &url)
{
    const QString safe = logUrl(url);
    QString out = text;
    // A text may quote the URL encoded, decoded or in display form, so each spelling is replaced.
    // An empty spelling is skipped because QString::replace would insert the replacement between
    // all characters.
    for (const QString &spelling :
        { url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString() }) {
        if (spelling != safe && !spelling.isEmpty())
            out.replace(spelling, safe);
    }
    return out;
}

} // namespace Hftp
