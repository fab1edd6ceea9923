#pragma once

#include "fakehandler.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

// An OpenID Connect provider and the service's account interface, as the
// client meets them: discovery, a token endpoint with the authorization-code
// (PKCE S256), password and refresh-token grants, logout, the links-by-brand
// answer naming the realm, and the account and session endpoints. Access
// tokens are short-lived and refresh tokens rotate: a used one is revoked.
// Faults are scripted per endpoint. Safe to script from any thread.
class FakeOidcHandler : public FakeHandler
{
public:
    enum class Fault {
        None,
        InvalidGrant, // 400 {"error":"invalid_grant"}
        TwoFactor, // 400 {"error":"invalid_client_or_otp_missing_or_wrong"}
        Unauthorized, // 401 {"error":"invalid_client"}
        ServerErrorHtml, // 503 with an HTML page
        Stall, // never answers
        Html, // 200 with an HTML page (a captive portal)
    };

    // base is where the service is reached (FakeService::baseUrl()).
    explicit FakeOidcHandler(const QUrl &base, const QString &realm = QStringLiteral("harvobox"));

    bool handle(const FakeRequest &request, FakeReply *reply) override;

    QString realm() const { return m_realm; }
    QString issuer() const;
    QString discoveryPath() const;
    QString tokenPath() const;
    // The sign-in page (GET) and its form (POST), which redirects to the
    // client's loopback callback with a code and the request's state.
    QString authorizationPath() const;
    // The query of the last authorization request a browser made.
    QUrlQuery lastAuthorization() const;

    // Accounts: the password grant takes the password, or a legacy token.
    void addAccount(const QString &user, const QString &password, const QString &email = QString());
    void addLegacyToken(const QString &user, const QString &legacyToken);
    // A client; a non-empty secret must then be sent with every grant.
    void addClient(const QString &clientId, const QString &secret = QString());
    // What the browser half of a sign-in leaves behind: a one-use code.
    QString issueCode(const QString &user, const QString &codeChallenge, const QString &redirectUri,
        const QString &clientId = QStringLiteral("desktop"));
    // The token reply a finished sign-in of the user would give (JSON body).
    QByteArray mintToken(const QString &user, bool withIdToken = true);
    void setAccessLifetime(qint64 seconds);
    void setLinksApiKey(const QString &key);
    void setBrandCode(const QString &brand);
    // Called with each access token handed out (to let the storage accept it).
    void onIssued(std::function<void(const QString &user, const QString &accessToken)> hook);

    // The next `times` answers of an endpoint (-1: until cleared).
    void setTokenFault(Fault fault, int times = 1);
    void setDiscoveryFault(Fault fault, int times = 1);
    void setLinksFault(Fault fault, int times = 1);
    // The next `times` answers of the token endpoint (-1: until cleared with
    // 0) are made as the request arrives, so a refresh token sent is spent
    // then, and sent only after ms: a provider behind a slow or frozen link.
    void setTokenDelay(int ms, int times = 1);

    QString userOfAccessToken(const QString &accessToken) const;
    // Issued and not past its lifetime: a refresh leaves older access
    // tokens valid until they expire, as services do.
    bool isAccessTokenLive(const QString &accessToken) const;
    // Every access token issued so far is past its lifetime from now on.
    void expireAccessTokens();
    bool isRefreshTokenLive(const QString &refreshToken) const;
    int tokensIssued() const;
    int sessionsNamed() const;
    QString lastSessionName() const;

    static QString s256(const QString &verifier);

private:
    struct Account
    {
        QString password;
        QString email;
        QString legacyToken;
    };
    struct Code
    {
        QString user;
        QString challenge;
        QString redirectUri;
        QString clientId;
    };
    struct Scripted
    {
        Fault fault = Fault::None;
        int times = 0;
    };

    // Callers hold the mutex.
    bool takeFault(Scripted &slot, FakeReply *reply);
    FakeReply authorize(const FakeRequest &request);
    FakeReply tokenGrant(const FakeRequest &request, bool legacy);
    FakeReply issue(const QString &user, bool withIdToken);
    QString bearerUser(const FakeRequest &request) const;

    mutable QMutex m_mutex;
    QUrl m_base;
    QString m_realm;
    QString m_brand = QStringLiteral("MARVOLA");
    QString m_apiKey = QStringLiteral("TRAVBELN");
    qint64 m_lifetime = 300;
    QHash<QString, Account> m_accounts;
    QHash<QString, QString> m_clients;
    QHash<QString, Code> m_codes;
    QHash<QString, QString> m_access; // token -> user
    QHash<QString, qint64> m_accessExpiry; // token -> ms since 1970
    QHash<QString, QString> m_refresh; // live token -> user
    QUrlQuery m_lastAuthorization;
    Scripted m_tokenFault;
    Scripted m_discoveryFault;
    Scripted m_linksFault;
    int m_tokenDelayMs = 0;
    int m_tokenDelayTimes = 0;
    int m_serial = 0;
    int m_issued = 0;
    int m_sessions = 0;
    QString m_sessionName;
    std::function<void(const QString &, const QString &)> m_onIssued;
};
