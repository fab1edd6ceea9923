#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace hauth {

// A dynamic client registration (RFC 7591 field names). Only read: a legacy
// sign-in migrates with the client it registered.
class registration
{
public:
    registration() = default;
    explicit registration(const QJsonObject &object);
    explicit registration(const QByteArray &json);

    QJsonObject to_json() const;
    QByteArray to_json_bytes() const;
    // For log lines: the client id only, never the secret or access token.
    QString describe() const;

    QString client_id;
    QString client_secret;
    qint64 client_secret_expires_at = 0;
    QString client_name;
    QString registration_client_uri;
    QString registration_access_token;
    QStringList grant_types;
    QStringList response_types;
    QStringList redirect_uris;
    QString token_endpoint_auth_method;
    QString application_type;
    QString subject_type;
    QString id_token_signed_response_alg;
};

} // namespace hauth
