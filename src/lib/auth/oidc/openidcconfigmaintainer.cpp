/*
 * Finds and caches the OpenID Connect configuration of each brand's realm and hands callers
 * private copies. The table of brands is filled once in the constructor; load answers from it when
 * a discovery document has already been accepted. Otherwise it asks the links service for the
 * realm's address, fetches the discovery document there and checks it before storing it. The table
 * is shared and guarded by m_mutex, while the process-wide instance has a mutex of its own.
 */
#include "oidc/openidcconfigmaintainer.h"

#include "clientcontext.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "records/identityobj.h"
#include "records/openidcconfig.h"
#include "requestsettings.h"
#include "whitelabel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#ifndef HARVO_BRAND_LINKS_API_KEY
#error "HARVO_BRAND_LINKS_API_KEY must be defined by the build"
#endif
#ifndef HARVO_CUST_CLIENT_SECRET
#error "HARVO_CUST_CLIENT_SECRET must be defined by the build"
#endif

namespace hauth {

// Starts with a slash because it is appended to bases whose trailing slashes were trimmed;
// accept_discovery strips the same text again to recover the expected issuer.
const char *const openidcconfigmaintainer::DiscoverySuffix = "/.well-known/openid-configuration";

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("HAUTHCFG"));
    return l;
}

// Guards the slot below, both its lazy filling and its replacement; hold it for as long as the
// returned reference is used.
QMutex instanceMutex;
std::shared_ptr<openidcconfigmaintainer> &instanceSlot()
{
    static std::shared_ptr<openidcconfigmaintainer> slot;
    return slot;
}

// Makes joining and comparing addresses independent of trailing slashes: "host/auth//" becomes
// "host/auth", and an empty string stays empty.
QString trimmedBase(QString base)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// Decides whether an address received from the network may be used. Strict parsing refuses
// malformed text, and the host test refuses relative addresses. Plain http passes only for a
// loopback host.
bool endpointAllowed(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && Hftp::isLoopbackHost(url.host());
}

} // namespace

// The brand's hosts are read once, when the slot is empty; later calls return the same object. The
// lock is held during construction so that two first callers can't build two tables.
std::shared_ptr<openidcconfigmaintainer> openidcconfigmaintainer::instance()
{
    QMutexLocker lock(&instanceMutex);
    auto &slot = instanceSlot();
    if (!slot) {
        const WhiteLabel *brand = WhiteLabel::instance();
        slot = std::make_shared<openidcconfigmaintainer>(
            clientcontext::hostUrl(brand->host(QStringLiteral("api"))),
            clientcontext::hostUrl(brand->host(QStringLiteral("auth"))));
    }
    return slot;
}

// Callers that already hold the previous maintainer keep it alive and go on using it. Passing null
// empties the slot, so the next instance() builds the default one again.
void openidcconfigmaintainer::set_instance(std::shared_ptr<openidcconfigmaintainer> maintainer)
{
    QMutexLocker lock(&instanceMutex);
    instanceSlot() = std::move(maintainer);
}

openidcconfigmaintainer::openidcconfigmaintainer(const QString &apiBase, const QString &identityBase)
    : m_apiBase(trimmedBase(apiBase))
    , m_userAgent("TestUserAgentHAuthThing")
{
    const QString identity = trimmedBase(identityBase);
    // Several brand codes may name the same realm, yet each gets its own entry with its own port,
    // secret and loaded state. BRISVALE, for example, starts with the identity host followed by
    // /auth/realms/harvobox and the discovery suffix; fetch_discovery later replaces that with the
    // address the links service reports.
    const auto row = [&](const char *code, const char *realm, const QString &secret = QString()) {
        const QString url = identity + QStringLiteral("/auth/realms/") + QLatin1String(realm)
            + QLatin1String(DiscoverySuffix);
        m_rows.insert(QByteArray(code),
            std::make_shared<openidcconfig>(
                url, QStringLiteral("/callback"), QStringLiteral("desktop"), secret));
    };
    // Every brand's realm sits on the configured identity host.
    row("WENDRA", "wendra");
    // The only entry with a client secret; the others keep the empty default.
    row("CUST", "harvobox", QStringLiteral(HARVO_CUST_CLIENT_SECRET));
    row("LUMRA", "lumra");
    row("VELMORA", "velmora");
    row("BRISVALE", "harvobox");
    row("DOVREN", "harvobox");
    row("SORVIKA", "harvobox");
    row("Fjarna", "harvobox");
    row("MARVOLA", "harvobox");
    row("OSTREL_NO", "harvobox");
}

// Returns a copy of the entry whether or not discovery has run, and null for an unknown code.
// Codes match exactly, including case.
std::shared_ptr<openidcconfig> openidcconfigmaintainer::lookup(const QString &provider) const
{
    QMutexLocker lock(&m_mutex);
    const auto row = m_rows.value(provider.toUtf8());
    return row ? std::make_shared<openidcconfig>(*row) : nullptr;
}

// Sets the port on the copy, not from the entry, since another load may have changed the entry
// meanwhile. If one load waits with port 4000 and a second passes 5000, the first caller still
// gets 4000.
std::shared_ptr<openidcconfig> openidcconfigmaintainer::answer(const QByteArray &code, int port) const
{
    QMutexLocker lock(&m_mutex);
    const auto row = m_rows.value(code);
    if (!row)
        return nullptr;
    auto copy = std::make_shared<openidcconfig>(*row);
    copy->port = port;
    return copy;
}

// For an unknown or already loaded provider the callback runs before load returns; otherwise it
// runs when the requests finish. A failure passes false with a blank configuration. The pending
// steps hold plain pointers to the maintainer and the access manager, so both must outlive them.
void openidcconfigmaintainer::load(
    HNetworkAccessManager *access, const QString &provider, load_callback callback, int port)
{
    const QByteArray code = provider.toUtf8();
    bool known = false;
    bool loaded = false;
    {
        // The scope ends before the entry is used further, because answer takes m_mutex itself.
        QMutexLocker lock(&m_mutex);
        const auto row = m_rows.value(code);
        known = bool(row);
        if (row) {
            row->port = port;
            loaded = row->loaded;
        }
    }
    if (!known) {
        log().warn(QStringLiteral("No such provider: %1").arg(provider));
        callback(std::make_shared<openidcconfig>(), false);
        return;
    }
    if (loaded) {
        callback(answer(code, port), true);
        return;
    }
    fetch_realm_url(
        access, provider, [this, access, provider, callback, port](const QString &address, const Error &e) {
            if (e.code() != Error::NoError) {
                log().debug(e.message());
                callback(std::make_shared<openidcconfig>(), false);
                return;
            }
            fetch_discovery(address, access, provider, callback, port);
        });
}

void openidcconfigmaintainer::fetch_realm_url(
    HNetworkAccessManager *access, const QString &provider, realm_callback callback)
{
    // Percent-encoding keeps the code within one path segment: "A/B" is sent as "A%2FB".
    QUrl url(m_apiBase + QStringLiteral("/rest/info/linksByBrand/")
        + QString::fromLatin1(QUrl::toPercentEncoding(provider)));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("APIKEY"), QStringLiteral(HARVO_BRAND_LINKS_API_KEY));
    query.addQueryItem(QStringLiteral("language"), QStringLiteral("EN"));
    query.addQueryItem(QStringLiteral("country"), QStringLiteral("FI"));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", m_userAgent);
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = access->get(request);
    cap_reply(reply, MaxReplyBytes);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, callback]() {
        reply->deleteLater();
        // A reply that exceeded the size cap counts as failed even if the network layer reports no
        // error.
        if (reply->error() != QNetworkReply::NoError || reply_cut_off(reply)) {
            callback(QString(), Error(reply->errorString()));
            return;
        }
        // A body that isn't a JSON object parses to an empty one, so it ends in the "No url in
        // result" branch.
        const QJsonObject o = QJsonDocument::fromJson(read_capped(reply)).object();
        const QString realm = o.value(QLatin1String("realmUrl")).toString();
        if (realm.isEmpty()) {
            callback(QString(), Error(QStringLiteral("No url in result")));
            return;
        }
        // Checked before any request goes to the address, since it comes from a reply and decides
        // where discovery is fetched.
        if (!endpointAllowed(realm)) {
            callback(QString(), Error(QStringLiteral("Realm address refused: %1").arg(realm)));
            return;
        }
        const QString address = trimmedBase(realm) + QLatin1String(DiscoverySuffix);
        log().debug(QStringLiteral("Found %1").arg(address));
        callback(address, Error());
    });
}

void openidcconfigmaintainer::fetch_discovery(const QString &address, HNetworkAccessManager *access,
    const QString &provider, load_callback callback, int port)
{
    const QByteArray code = provider.toUtf8();
    {
        // Only the address changes here; loaded stays false until a document is accepted, so after
        // a failure the next load starts again with the links request.
        QMutexLocker lock(&m_mutex);
        if (auto row = m_rows.value(code))
            row->url = address;
    }
    QNetworkRequest request { QUrl(address) };
    request.setRawHeader("User-Agent", m_userAgent);
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = access->get(request);
    cap_reply(reply, MaxReplyBytes);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, address, code, callback, port]() {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || reply_cut_off(reply)) {
            log().warn(QStringLiteral("OPS: %1 => %2 for get request")
                           .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                           .arg(reply->errorString()));
            callback(std::make_shared<openidcconfig>(), false);
            return;
        }
        auto doc = std::make_shared<identityobj>(read_capped(reply));
        QString why;
        // A captive portal's page or a foreign document must not become the
        // realm for the rest of the run.
        if (!accept_discovery(*doc, address, &why)) {
            log().warn(QStringLiteral("Discovery document of %1 refused: %2").arg(address, why));
            callback(std::make_shared<openidcconfig>(), false);
            return;
        }
        {
            QMutexLocker lock(&m_mutex);
            auto row = m_rows.value(code);
            if (!row) {
                log().warn(QStringLiteral("UNEXPECTED FATAL ERROR"));
                callback(std::make_shared<openidcconfig>(), false);
                return;
            }
            // The document and the flag change under one lock, so a concurrent load never sees
            // loaded set without its document.
            row->ptr = doc;
            row->loaded = true;
        }
        callback(answer(code, port), true);
    });
}

// Ties the document to the address it was fetched from, then checks its endpoints. The reason is
// written to why only on refusal, and why must not be null.
bool openidcconfigmaintainer::accept_discovery(const identityobj &doc, const QString &address, QString *why)
{
    // The issuer must equal the address without the 33-character suffix, ignoring trailing
    // slashes. For a realm R, the issuers "R" and "R/" pass, while "R2" is refused.
    QString expected = address;
    if (expected.endsWith(QLatin1String(DiscoverySuffix)))
        expected.chop(int(qstrlen(DiscoverySuffix)));
    if (doc.issuer.isEmpty() || trimmedBase(doc.issuer) != trimmedBase(expected)) {
        *why = QStringLiteral("issuer \"%1\" is not %2").arg(doc.issuer, expected);
        return false;
    }
    // Only these two endpoints are mandatory; the others may be missing.
    if (doc.token_endpoint.isEmpty() || doc.authorization_endpoint.isEmpty()) {
        *why = QStringLiteral("no token or authorization endpoint");
        return false;
    }
    const QStringList endpoints { doc.issuer, doc.authorization_endpoint, doc.token_endpoint,
        doc.token_introspection_endpoint, doc.userinfo_endpoint, doc.end_session_endpoint, doc.jwks_uri,
        doc.check_session_iframe, doc.registration_endpoint };
    // One unacceptable address refuses the whole document, even if it belongs to an optional
    // endpoint; empty ones are skipped.
    for (const QString &e : endpoints) {
        if (!e.isEmpty() && !endpointAllowed(e)) {
            *why = QStringLiteral("endpoint %1 is not https").arg(e);
            return false;
        }
    }
    return true;
}

} // namespace hauth
