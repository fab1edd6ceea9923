#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

namespace hauth {

// The result of a sign-in operation: a kind, and the provider's error code,
// description and uri when the provider sent them (RFC 6749 section 5.2).
class error
{
public:
    enum Kind : int {
        Success = 0,
        Uninitialized = 1,
        AuthenticationRequired = 2,
        Message = 3,
        ServerError = 4,
        TwoFactorRequired = 5,
    };

    // The provider's code for a missing or wrong one-time password.
    static const char *const TwoFactorCode;

    error() = default;
    error(const QString &code, const QString &description, const QString &uri);
    explicit error(const QString &message);
    explicit error(Kind kind);
    // A request that ran out of time: a failure (kind Message), never success.
    static error timeout();

    // The provider's error reply; kind Success when it has no "error" member.
    static std::shared_ptr<error> from_json(const QJsonObject &object);
    static std::shared_ptr<error> from_json(const QByteArray &body);

    bool ok() const { return m_kind == Success; }
    Kind kind() const { return m_kind; }
    QString text() const;
    bool is_timeout() const { return m_timeout; }

    QString code() const { return m_code; }
    QString description() const { return m_description; }
    QString uri() const { return m_uri; }

private:
    QString m_code;
    QString m_description;
    QString m_uri;
    Kind m_kind = Success;
    bool m_timeout = false;
};

} // namespace hauth
