/*
 * Answers the identity provider's requests from in-memory tables of accounts, clients, codes and
 * tokens, all guarded by one mutex. handle() picks the endpoint, lets a scripted fault answer
 * first where one is due, and otherwise builds the reply; token requests go through tokenGrant(),
 * which checks the grant and ends in issue(), where tokens are made and recorded. mintToken()
 * reaches issue() directly, without a request. The private helpers expect the mutex to be held
 * already, and the onIssued hook is called only after it is released.
 */
#include "fakeoidchandler.h"

#include <QDateTime>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

namespace {

const QByteArray htmlPage
    = "<html><head><title>Sign in to the network</title></head><body>portal</body></html>";

// Replies can carry tokens, so they are marked as not to be cached.
FakeReply jsonReply(const QJsonObject &object, int status = 200)
{
    return FakeReply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status)
        .header("Cache-Control", "no-store");
}

FakeReply oauthError(int status, const QString &code, const QString &description = QString())
{
    QJsonObject o { { QStringLiteral("error"), code } };
    if (!description.isEmpty())
        o.insert(QStringLiteral("error_description"), description);
    return jsonReply(o, status);
}

// The prefix tells codes and token kinds apart; the rest is a random UUID as 32 hex digits,
// without braces or dashes.
QString fresh(const char *prefix)
{
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

FakeOidcHandler::FakeOidcHandler(const QUrl &base, const QString &realm)
    : m_base(base)
    , m_realm(realm)
{
    // An empty secret makes this a public client: tokenGrant() then asks for none.
    m_clients.insert(QStringLiteral("desktop"), QString());
}

// Discovery and the links answer both give out this value. Its path must stay the prefix of
// discoveryPath() and tokenPath(), or clients would be sent to paths that handle() does not match.
QString FakeOidcHandler::issuer() const
{
    return m_base.toString(QUrl::StripTrailingSlash) + QStringLiteral("/auth/realms/") + m_realm;
}

QString FakeOidcHandler::discoveryPath() const
{
    return QStringLiteral("/auth/realms/") + m_realm + QStringLiteral("/.well-known/openid-configuration");
}

QString FakeOidcHandler::tokenPath() const
{
    return QStringLiteral("/auth/realms/") + m_realm + QStringLiteral("/protocol/openid-connect/token");
}

void FakeOidcHandler::addAccount(const QString &user, const QString &password, const QString &email)
{
    QMutexLocker lock(&m_mutex);
    Account &a = m_accounts[user];
    a.password = password;
    a.email = email.isEmpty() ? user + QStringLiteral("@example.com") : email;
}

// Creates the account if it is missing, with an empty password, so that it can sign in with the
// legacy token only.
void FakeOidcHandler::addLegacyToken(const QString &user, const QString &legacyToken)
{
    QMutexLocker lock(&m_mutex);
    m_accounts[user].legacyToken = legacyToken;
}

void FakeOidcHandler::addClient(const QString &clientId, const QString &secret)
{
    QMutexLocker lock(&m_mutex);
    m_clients.insert(clientId, secret);
}

// Nothing is checked here: an unknown client or a wrong redirect shows up only when the code is
// exchanged. An empty challenge means that no PKCE verifier will be asked for.
QString FakeOidcHandler::issueCode(
    const QString &user, const QString &codeChallenge, const QString &redirectUri, const QString &clientId)
{
    QMutexLocker lock(&m_mutex);
    const QString code = fresh("code-");
    m_codes.insert(code, Code { user, codeChallenge, redirectUri, clientId });
    return code;
}

// Goes through issue() like a real grant, so the tokens are recorded, counted and usable
// afterwards. The access token is read back from the JSON body, as issue() returns only the reply.
QByteArray FakeOidcHandler::mintToken(const QString &user, bool withIdToken)
{
    FakeReply reply;
    std::function<void(const QString &, const QString &)> hook;
    QString access;
    {
        QMutexLocker lock(&m_mutex);
        reply = issue(user, withIdToken);
        access = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("access_token")).toString();
        hook = m_onIssued;
    }
    // Called without the lock: the mutex is not recursive, so a hook that asks
    // isAccessTokenLive(), for one, would otherwise deadlock.
    if (hook)
        hook(user, access);
    return reply.body;
}

// Applies to tokens issued from now on; those already out keep their expiry. With 0 a new token is
// past its lifetime at once.
void FakeOidcHandler::setAccessLifetime(qint64 seconds)
{
    QMutexLocker lock(&m_mutex);
    m_lifetime = seconds;
}

void FakeOidcHandler::setLinksApiKey(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_apiKey = key;
}

void FakeOidcHandler::setBrandCode(const QString &brand)
{
    QMutexLocker lock(&m_mutex);
    m_brand = brand;
}

// There is one hook: a new one replaces the old, and an empty function turns it off.
void FakeOidcHandler::onIssued(std::function<void(const QString &, const QString &)> hook)
{
    QMutexLocker lock(&m_mutex);
    m_onIssued = std::move(hook);
}

void FakeOidcHandler::setTokenFault(Fault fault, int times)
{
    QMutexLocker lock(&m_mutex);
    m_tokenFault = { fault, times };
}

void FakeOidcHandler::setDiscoveryFault(Fault fault, int times)
{
    QMutexLocker lock(&m_mutex);
    m_discoveryFault = { fault, times };
}

void FakeOidcHandler::setLinksFault(Fault fault, int times)
{
    QMutexLocker lock(&m_mutex);
    m_linksFault = { fault, times };
}

void FakeOidcHandler::setTokenDelay(int ms, int times)
{
    QMutexLocker lock(&m_mutex);
    m_tokenDelayMs = ms;
    m_tokenDelayTimes = times;
}

// Knows expired tokens too, since entries stay in m_access for good; an unknown token gives an
// empty string.
QString FakeOidcHandler::userOfAccessToken(const QString &accessToken) const
{
    QMutexLocker lock(&m_mutex);
    return m_access.value(accessToken);
}

// An unknown token reads as expiry 0 and so counts as expired.
bool FakeOidcHandler::isAccessTokenLive(const QString &accessToken) const
{
    QMutexLocker lock(&m_mutex);
    return m_accessExpiry.value(accessToken, 0) > QDateTime::currentMSecsSinceEpoch();
}

// Sets the expiry to 0 instead of removing entries, and leaves m_access alone, so
// userOfAccessToken() still names the owner.
void FakeOidcHandler::expireAccessTokens()
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_accessExpiry.begin(); it != m_accessExpiry.end(); ++it)
        it.value() = 0;
}

// A token leaves the table when a refresh spends it or a logout names it.
bool FakeOidcHandler::isRefreshTokenLive(const QString &refreshToken) const
{
    QMutexLocker lock(&m_mutex);
    return m_refresh.contains(refreshToken);
}

int FakeOidcHandler::tokensIssued() const
{
    QMutexLocker lock(&m_mutex);
    return m_issued;
}

int FakeOidcHandler::sessionsNamed() const
{
    QMutexLocker lock(&m_mutex);
    return m_sessions;
}

QString FakeOidcHandler::lastSessionName() const
{
    QMutexLocker lock(&m_mutex);
    return m_sessionName;
}

// SHA-256 gives 32 bytes, which are 43 characters in base64url without padding. That is why
// authorize() turns down challenges shorter than 43.
QString FakeOidcHandler::s256(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Returns false and leaves the reply alone when no fault is due. A positive count goes down with
// each use: set to 2, it answers twice and the third request is served normally. A negative count
// never changes, so it lasts until it is replaced.
bool FakeOidcHandler::takeFault(Scripted &slot, FakeReply *reply)
{
    if (slot.fault == Fault::None || slot.times == 0)
        return false;
    if (slot.times > 0)
        --slot.times;
    switch (slot.fault) {
    case Fault::InvalidGrant:
        *reply = oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Token is not active"));
        break;
    case Fault::TwoFactor:
        *reply = oauthError(400, QStringLiteral("invalid_client_or_otp_missing_or_wrong"));
        break;
    case Fault::Unauthorized:
        *reply = oauthError(401, QStringLiteral("invalid_client"));
        break;
    case Fault::ServerErrorHtml:
        *reply = FakeReply::ok(htmlPage, "text/html");
        reply->status = 503;
        break;
    case Fault::Stall:
        *reply = FakeReply::stalled();
        break;
    case Fault::Html:
        *reply = FakeReply::ok(htmlPage, "text/html");
        break;
    case Fault::None:
        return false;
    }
    return true;
}

// An empty result means that no user could be found: the header is missing, has another scheme, or
// holds an unknown token. The prefix is matched exactly, including case and the blank.
QString FakeOidcHandler::bearerUser(const FakeRequest &request) const
{
    const QByteArray auth = request.header("Authorization");
    if (!auth.startsWith("Bearer "))
        return QString();
    return m_access.value(QString::fromLatin1(auth.mid(7)));
}

// Returns false only when neither method and path match an endpoint here, leaving the reply
// untouched. Token requests that reach tokenGrant() are the one case that runs on past the locked
// block, to call the hook; the others return from inside it.
bool FakeOidcHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    std::function<void(const QString &, const QString &)> hook;
    QString issuedUser;
    QString issuedToken;
    {
        QMutexLocker lock(&m_mutex);
        const QString realmBase = QStringLiteral("/auth/realms/") + m_realm;
        const QString path = request.path;
        if (request.method == "GET" && path == discoveryPath()) {
            if (takeFault(m_discoveryFault, reply))
                return true;
            const QString iss = issuer();
            const QString oidc = iss + QStringLiteral("/protocol/openid-connect");
            *reply = jsonReply(QJsonObject {
                { QStringLiteral("issuer"), iss },
                { QStringLiteral("authorization_endpoint"), oidc + QStringLiteral("/auth") },
                { QStringLiteral("token_endpoint"), oidc + QStringLiteral("/token") },
                { QStringLiteral("userinfo_endpoint"), oidc + QStringLiteral("/userinfo") },
                { QStringLiteral("end_session_endpoint"), oidc + QStringLiteral("/logout") },
                { QStringLiteral("jwks_uri"), oidc + QStringLiteral("/certs") },
                { QStringLiteral("grant_types_supported"),
                    QJsonArray { QStringLiteral("authorization_code"), QStringLiteral("refresh_token"),
                        QStringLiteral("password") } },
                { QStringLiteral("response_types_supported"), QJsonArray { QStringLiteral("code") } },
                { QStringLiteral("code_challenge_methods_supported"), QJsonArray { QStringLiteral("S256") } },
                { QStringLiteral("scopes_supported"),
                    QJsonArray { QStringLiteral("openid"), QStringLiteral("offline_access") } },
            });
            return true;
        }
        if (request.method == "GET" && path.startsWith(QStringLiteral("/rest/info/linksByBrand/"))) {
            if (takeFault(m_linksFault, reply))
                return true;
            const QString brand = path.mid(int(qstrlen("/rest/info/linksByBrand/")));
            // The order decides the status when several things are wrong: a bad key gives 403
            // before anything else, and an unknown brand without a language gives 400, not 404.
            if (request.queryItem(QStringLiteral("APIKEY")) != m_apiKey)
                *reply = FakeReply::withStatus(403);
            else if (request.queryItem(QStringLiteral("language")).isEmpty()
                || request.queryItem(QStringLiteral("country")).isEmpty())
                *reply = FakeReply::withStatus(400);
            else if (brand != m_brand)
                *reply = FakeReply::withStatus(404);
            else
                *reply = jsonReply(QJsonObject { { QStringLiteral("realmUrl"), issuer() } });
            return true;
        }
        if ((request.method == "GET" || request.method == "POST") && path == authorizationPath()) {
            *reply = authorize(request);
            return true;
        }
        // The older endpoint lies outside the realm, and tokenGrant() treats it differently: no
        // client check and only the refresh grant.
        const bool legacy = request.method == "POST" && path == QStringLiteral("/auth/v1/token");
        if (legacy || (request.method == "POST" && path == tokenPath())) {
            // Comes before the grant is processed, so a scripted failure spends neither the code
            // nor the refresh token in the request, and a retry with the same one can succeed. It
            // does not use up a scripted delay either.
            if (takeFault(m_tokenFault, reply))
                return true;
            *reply = tokenGrant(request, legacy);
            // Applies to refused grants as well as good ones. A negative count is not lowered, so
            // the delay then stays on.
            if (m_tokenDelayTimes != 0 && m_tokenDelayMs > 0) {
                if (m_tokenDelayTimes > 0)
                    --m_tokenDelayTimes;
                reply->delayed(m_tokenDelayMs);
            }
            // Only a granted request has a token to announce; for an error the hook stays empty
            // and is not called.
            if (reply->status == 200) {
                const QJsonObject o = QJsonDocument::fromJson(reply->body).object();
                issuedToken = o.value(QLatin1String("access_token")).toString();
                issuedUser = m_access.value(issuedToken);
                hook = m_onIssued;
            }
        } else if (request.method == "POST"
            && path == realmBase + QStringLiteral("/protocol/openid-connect/logout")) {
            const QUrlQuery form(QString::fromUtf8(request.body));
            // Removing an unknown token does nothing, and the answer is 204 either way. Access
            // tokens already handed out are not touched.
            m_refresh.remove(form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded));
            *reply = FakeReply::withStatus(204);
            return true;
        } else if (request.method == "GET"
            && (path == QStringLiteral("/account/v1/customer")
                || path == QStringLiteral("/session/v1/customer"))) {
            const QString user = bearerUser(request);
            if (user.isEmpty()) {
                *reply = FakeReply::withStatus(401);
                return true;
            }
            const Account account = m_accounts.value(user);
            QJsonObject o { { QStringLiteral("username"), user },
                { QStringLiteral("email"), account.email } };
            // Both customer paths share the user name and email; only the account one adds the
            // profile fields.
            if (path.startsWith(QStringLiteral("/account"))) {
                o.insert(QStringLiteral("brand_code"), m_brand);
                o.insert(QStringLiteral("name"), user);
                o.insert(QStringLiteral("customer_group_code"), m_brand);
                o.insert(QStringLiteral("language_code"), QStringLiteral("en"));
                o.insert(QStringLiteral("country_code"), QStringLiteral("FI"));
                o.insert(QStringLiteral("usage"), 1024);
                o.insert(QStringLiteral("quota"), 1073741824.0);
            }
            *reply = jsonReply(o);
            return true;
        } else if (request.method == "POST" && path == QStringLiteral("/usersessions/v1/sessions")) {
            if (bearerUser(request).isEmpty()) {
                *reply = FakeReply::withStatus(401);
                return true;
            }
            const QJsonObject o = QJsonDocument::fromJson(request.body).object();
            // A body that is not a JSON object gives an empty name, but the session is still
            // counted.
            m_sessionName = o.value(QLatin1String("device_name")).toString();
            ++m_sessions;
            *reply = FakeReply::json("{}");
            return true;
        } else {
            return false;
        }
    }
    // Runs before the reply is handed back, so whatever the hook sets up for the token is in place
    // before the client can use it. The lock is already released, for the same reason as in
    // mintToken().
    if (hook)
        hook(issuedUser, issuedToken);
    return true;
}

FakeReply FakeOidcHandler::tokenGrant(const FakeRequest &request, bool legacy)
{
    // Compares only the start, so that a charset parameter after the type is accepted.
    if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        return oauthError(400, QStringLiteral("invalid_request"), QStringLiteral("form body required"));
    // Form values are percent-encoded, and "+" is a blank (HTML forms).
    QByteArray body = request.body;
    body.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(body));
    const auto field
        = [&](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    const QString clientId = field("client_id");
    const QString grant = field("grant_type");
    if (!legacy) {
        if (!m_clients.contains(clientId))
            return oauthError(401, QStringLiteral("invalid_client"));
        const QString secret = m_clients.value(clientId);
        // A client registered without a secret passes whatever it sends; one with a secret must
        // match it exactly.
        if (!secret.isEmpty() && field("client_secret") != secret)
            return oauthError(401, QStringLiteral("invalid_client"));
    }

    if (!legacy && grant == QLatin1String("authorization_code")) {
        const QString code = field("code");
        const Code issued = m_codes.take(code); // one use, even when it fails
        // take() gives an empty Code for an unknown or already used code, so the empty user covers
        // both. The redirect must equal the one the code was made for.
        if (issued.user.isEmpty() || issued.clientId != clientId
            || issued.redirectUri != field("redirect_uri"))
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Code not valid"));
        // Skipped for codes made by issueCode() without a challenge.
        if (!issued.challenge.isEmpty() && s256(field("code_verifier")) != issued.challenge)
            return oauthError(
                400, QStringLiteral("invalid_grant"), QStringLiteral("PKCE verification failed"));
        return issue(issued.user, true);
    }
    if (!legacy && grant == QLatin1String("password")) {
        const QString user = field("username");
        const QString password = field("password");
        const auto it = m_accounts.constFind(user);
        // The empty check matters: an account lacking a password or a legacy token has an empty
        // string there, and an empty password would match it.
        if (it == m_accounts.cend() || password.isEmpty()
            || (password != it->password && password != it->legacyToken))
            return oauthError(
                401, QStringLiteral("invalid_grant"), QStringLiteral("Invalid user credentials"));
        return issue(user, true);
    }
    // The older endpoint spells the grant in capitals. With any other grant it falls through to
    // unsupported_grant_type.
    if ((!legacy && grant == QLatin1String("refresh_token"))
        || (legacy && grant == QLatin1String("REFRESH_TOKEN"))) {
        // Taking the token out is what makes it rotate: issue() stores a new one, and sending the
        // old one again finds no user and gives invalid_grant.
        const QString user = m_refresh.take(field("refresh_token"));
        if (user.isEmpty())
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Token is not active"));
        return issue(user, !legacy);
    }
    return oauthError(400, QStringLiteral("unsupported_grant_type"));
}

// Each call records a new pair and leaves the user's earlier tokens as they are. The user is not
// checked here, so callers must have done that.
FakeReply FakeOidcHandler::issue(const QString &user, bool withIdToken)
{
    ++m_issued;
    const QString access = fresh("at-");
    const QString refresh = fresh("rt-");
    m_access.insert(access, user);
    // The lifetime is in seconds and the table in milliseconds: 300 puts the expiry 300000 ms from
    // now.
    m_accessExpiry.insert(access, QDateTime::currentMSecsSinceEpoch() + m_lifetime * 1000);
    // No expiry is kept for refresh tokens; they last until they are spent or logged out.
    m_refresh.insert(refresh, user);
    QJsonObject o {
        { QStringLiteral("access_token"), access },
        { QStringLiteral("refresh_token"), refresh },
        { QStringLiteral("expires_in"), double(m_lifetime) },
        { QStringLiteral("refresh_expires_in"), 1800 },
        { QStringLiteral("token_type"), QStringLiteral("Bearer") },
        { QStringLiteral("session_state"), QStringLiteral("state-%1").arg(++m_serial) },
        { QStringLiteral("scope"), QStringLiteral("openid offline_access") },
    };
    if (withIdToken)
        o.insert(QStringLiteral("id_token"), fresh("id-"));
    return jsonReply(o);
}
