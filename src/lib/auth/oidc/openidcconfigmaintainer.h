#pragma once

#include "error.h"
#include "oidc/replycap.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class HNetworkAccessManager;

namespace hauth {

class identityobj;
class openidcconfig;

// The client configuration of every brand's OpenID Connect realm, and the
// loading of a realm's discovery document on demand: the service names the
// realm of a brand (links by brand), then the realm's document is fetched
// and checked. A row becomes loaded once and stays loaded; a failed load
// leaves it unloaded so the next load asks again.
//
//   NotLoaded --load: links ok, document accepted--> Loaded
//   NotLoaded --load: any failure--> NotLoaded
//   Loaded --load--> Loaded (answered at once)
//
// Callers get their own copy of a row, so a sign-in in progress can set its
// PKCE values without touching anyone else's. Safe from any thread; replies
// arrive on the thread of the access object passed in.
class openidcconfigmaintainer
{
public:
    using load_callback = std::function<void(std::shared_ptr<openidcconfig> cfg, bool loaded)>;
    using realm_callback = std::function<void(const QString &address, const Error &error)>;

    static constexpr qint64 MaxReplyBytes = MaxSignInReplyBytes;
    static const char *const DiscoverySuffix;

    // The process-wide maintainer over the brand's hosts; made on first use.
    static std::shared_ptr<openidcconfigmaintainer> instance();
    // Replaces the process-wide maintainer (a local service under test).
    static void set_instance(std::shared_ptr<openidcconfigmaintainer> maintainer);

    // apiBase serves the links request; identityBase hosts the realms.
    openidcconfigmaintainer(const QString &apiBase, const QString &identityBase);

    // A copy of the row, or null for an unknown provider code.
    std::shared_ptr<openidcconfig> lookup(const QString &provider) const;

    // Answers exactly once: a copy of the row with the caller's port and
    // true, or an empty configuration and false.
    void load(HNetworkAccessManager *access, const QString &provider, load_callback callback, int port);
    void fetch_realm_url(HNetworkAccessManager *access, const QString &provider, realm_callback callback);
    void fetch_discovery(const QString &address, HNetworkAccessManager *access, const QString &provider,
        load_callback callback, int port);

    // Whether a discovery document fetched from address may be trusted: its
    // issuer names where it came from and every endpoint is https (plain
    // http only on a loopback host). *why tells what failed.
    static bool accept_discovery(const identityobj &doc, const QString &address, QString *why);

    void set_timeout_ms(int ms) { m_timeoutMs = ms; }

private:
    std::shared_ptr<openidcconfig> answer(const QByteArray &code, int port) const;

    mutable QMutex m_mutex;
    QHash<QByteArray, std::shared_ptr<openidcconfig>> m_rows;
    QString m_apiBase;
    QByteArray m_userAgent;
    int m_timeoutMs = 30000;
};

} // namespace hauth
