/*
 * Holds what a realm says about itself: its endpoints, the methods it supports and a few flags. It
 * is a plain value filled from JSON and written back by to_json, and it does no checking of its
 * own.
 */
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace hauth {

// OpenID Provider Metadata (OpenID Connect Discovery 1.0). Fields beyond
// these are ignored.
class identityobj
{
public:
    identityobj() = default;
    explicit identityobj(const QJsonObject &object);
    explicit identityobj(const QByteArray &json);

    QJsonObject to_json() const;

    // Empty means the document gave no usable text for the key; the texts are kept as received,
    // not parsed as URLs.
    QString issuer;
    QString authorization_endpoint;
    QString token_endpoint;
    QString token_introspection_endpoint;
    QString userinfo_endpoint;
    QString end_session_endpoint;
    QString jwks_uri;
    QString check_session_iframe;
    QString registration_endpoint;

    // An empty list does not tell a missing key from an empty array.
    QStringList grant_types_supported;
    QStringList response_types_supported;
    QStringList subject_types_supported;
    QStringList id_token_signing_alg_values_supported;
    QStringList userinfo_signing_alg_values_supported;
    QStringList request_object_signing_alg_values_supported;
    QStringList response_modes_supported;
    QStringList token_endpoint_auth_methods_supported;
    QStringList token_endpoint_auth_signing_alg_values_supported;
    QStringList claims_supported;
    QStringList claim_types_supported;
    QStringList scopes_supported;
    QStringList code_challenge_methods_supported;

    // A missing flag and an explicit false look the same here.
    bool claims_parameter_supported = false;
    bool request_parameter_supported = false;
    bool request_uri_parameter_supported = false;
};

} // namespace hauth
