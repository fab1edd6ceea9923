/*
 * Holds the tokens of one sign-in, works out their lifetime and uses them on requests. The same
 * constructor takes a token endpoint's reply and the text made by to_json; created_at tells when
 * the lifetime began. From it come expires_at and the answer of needs_refresh. The nested
 * identityobj, when there is one, decides where the next token request goes. Times are whole
 * seconds, and a caller can pass its own now instead of using the clock.
 */
#include "records/token.h"

#include "clientcontext.h"
#include "records/identityobj.h"
#include "records/jsonfields.h"
#include "records/openidcconfig.h"
#include "records/registration.h"
#include "timeutils.h"
#include "whitelabel.h"

#include <QNetworkRequest>

namespace hauth {

namespace {

// A negative now stands for the current time; 0 is taken as a real time.
qint64 nowOr(qint64 now)
{
    return now < 0 ? currentTimeSecs() : now;
}

} // namespace

token::token(const QByteArray &json, qint64 now)
{
    const QJsonObject o = parse_object(json);
    read_text(o, "scope", &scope);
    read_text(o, "access_token", &access_token);
    read_text(o, "refresh_token", &refresh_token);
    read_text(o, "token_type", &token_type);
    // The id_token is kept unverified: nothing reads its claims, only
    // has_id_token tells an OpenID Connect token from an older one. Whoever
    // starts reading them checks "iss", "aud" and "exp" first (the checked
    // TLS connection to the token endpoint stands in for its signature).
    read_text(o, "id_token", &id_token);
    read_text(o, "session_state", &session_state);
    read_int64(o, "expires_in", &expires_in);
    read_int64(o, "expires_at", &expires_at);
    read_int64(o, "refresh_expires_in", &refresh_expires_in);
    read_int64(o, "created_at", &created_at);
    // A created_at in the JSON is kept, so loading a stored token does not restart its lifetime.
    // Only 0 is replaced by now.
    if (created_at == 0)
        created_at = nowOr(now);
    read_text(o, "mUsername", &mUsername);
    // The member has the name of its type and hides it inside the class, hence the hauth:: below;
    // registration is the same case.
    const QJsonValue io = o.value(QLatin1String("identityobj"));
    if (io.isObject())
        identityobj = std::make_shared<hauth::identityobj>(io.toObject());
    const QJsonValue cfg = o.value(QLatin1String("openidcfg"));
    if (cfg.isObject())
        openidcfg = std::make_shared<openidcconfig>(cfg.toObject());
    const QJsonValue reg = o.value(QLatin1String("registration"));
    if (reg.isObject())
        registration = std::make_shared<hauth::registration>(reg.toObject());
    // Derived last, once created_at is settled, and it replaces any expires_at from the JSON. With
    // created_at 1000 and expires_in 300 it is 1300.
    expires_at = created_at + expires_in;
}

// The result holds both tokens in clear text. The nested records are left out when null, so they
// are null again after reading.
QByteArray token::to_json() const
{
    QJsonObject o;
    write_text(o, "access_token", access_token);
    write_text(o, "refresh_token", refresh_token);
    write_text(o, "token_type", token_type);
    write_text(o, "session_state", session_state);
    write_text(o, "id_token", id_token);
    o.insert(QStringLiteral("expires_in"), double(expires_in));
    o.insert(QStringLiteral("refresh_expires_in"), double(refresh_expires_in));
    o.insert(QStringLiteral("created_at"), double(created_at));
    o.insert(QStringLiteral("expires_at"), double(expires_at));
    write_text(o, "mUsername", mUsername);
    if (identityobj)
        o.insert(QStringLiteral("identityobj"), identityobj->to_json());
    if (openidcfg)
        o.insert(QStringLiteral("openidcfg"), openidcfg->to_json());
    if (registration)
        o.insert(QStringLiteral("registration"), registration->to_json());
    return to_indented(o);
}

// Tells only that both tokens are there; an expired token still counts as valid.
bool token::is_valid() const
{
    return !refresh_token.isEmpty() && !access_token.isEmpty();
}

bool token::needs_refresh(qint64 now) const
{
    // Refreshing starts RefreshMarginSecs before expiry and includes that very second: with expiry
    // at 1300, from 1300 - RefreshMarginSecs on.
    return !is_valid() || nowOr(now) >= created_at + expires_in - RefreshMarginSecs;
}

QString token::describe_expiry(qint64 now) const
{
    if (!is_valid())
        return QStringLiteral("Invalid token");
    const qint64 t = nowOr(now);
    // Uses the bare expiry without the refresh margin. At 1300 sharp it reports 0 seconds left, at
    // 1301 expired 1 second ago.
    if (t <= expires_at)
        return QStringLiteral("token expires in %1 seconds").arg(expires_at - t);
    return QStringLiteral("token expired %1 seconds ago").arg(t - expires_at);
}

QUrl token::token_endpoint(const QString &apiBase) const
{
    // The mere presence of metadata decides: if its token_endpoint is empty, the result is an
    // empty URL and not the fallback below.
    if (identityobj)
        return QUrl(identityobj->token_endpoint);
    QString base = apiBase.isEmpty() ? default_api_base() : apiBase;
    // Strips every trailing slash, so "base//" becomes "base/auth/v1/token" without a doubled
    // slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/auth/v1/token"));
}

void token::authorize(QNetworkRequest &request) const
{
    // Replaces an Authorization header already set on the request. The token is not checked here,
    // so callers test is_valid() or needs_refresh() first.
    request.setRawHeader("Authorization", "Bearer " + access_token.toLatin1());
}

// Asks for the brand's host on each call and keeps no copy of the answer.
QString default_api_base()
{
    return clientcontext::hostUrl(WhiteLabel::instance()->host(QStringLiteral("api")));
}

} // namespace hauth
