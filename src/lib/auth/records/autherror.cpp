/*
 * Builds sign-in results from a provider's reply, a local message or a bare kind. The constructor
 * used decides the kind, and callers then branch on the kind instead of comparing texts. JSON
 * bodies pass through parse_object, so a body that is no JSON object counts as one without an
 * "error" member.
 */
#include "records/autherror.h"

#include "records/jsonfields.h"

namespace hauth {

const char *const error::TwoFactorCode = "invalid_client_or_otp_missing_or_wrong";

// Only an exact, case-sensitive match with TwoFactorCode asks for a second factor; another code,
// even an empty one, is a ServerError.
error::error(const QString &code, const QString &description, const QString &uri)
    : m_code(code)
    , m_description(description)
    , m_uri(uri)
    , m_kind(code == QLatin1String(TwoFactorCode) ? TwoFactorRequired : ServerError)
{
}

error::error(const QString &message)
    : m_code(message)
    , m_kind(Message)
{
}

error::error(Kind kind)
    : m_kind(kind)
{
}

error error::timeout()
{
    error e(QStringLiteral("request timed out"));
    e.m_timeout = true;
    return e;
}

std::shared_ptr<error> error::from_json(const QJsonObject &o)
{
    // Presence decides, not content: {"error": 5} leaves code empty yet still gives a ServerError,
    // so ok() is false.
    if (!o.contains(QLatin1String("error")))
        return std::make_shared<error>();
    QString code;
    QString description;
    QString uri;
    read_text(o, "error", &code);
    read_text(o, "error_description", &description);
    read_text(o, "error_uri", &uri);
    return std::make_shared<error>(code, description, uri);
}

std::shared_ptr<error> error::from_json(const QByteArray &body)
{
    return from_json(parse_object(body));
}

QString error::text() const
{
    if (m_kind == Message || m_kind == ServerError || m_code.isEmpty())
        return m_code;
    switch (m_kind) {
    case Success:
        return QStringLiteral("success");
    case Uninitialized:
        return QStringLiteral("uninitialized hauth");
    case AuthenticationRequired:
        return QStringLiteral("authentication_required");
    case TwoFactorRequired:
        return QStringLiteral("two_factor_auth_required");
    default:
        return QStringLiteral("unknown error");
    }
}

} // namespace hauth
