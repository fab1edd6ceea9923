/*
 * Converts a client registration to and from JSON and gives a short form of it for logs. The
 * constructor and to_json each list the keys, so a field added to only one of them is lost on a
 * round trip. Unusable input gives an object with default fields, not an error.
 */
#include "records/registration.h"

#include "records/jsonfields.h"

namespace hauth {

registration::registration(const QJsonObject &o)
{
    read_text(o, "client_id", &client_id);
    read_text(o, "client_secret", &client_secret);
    read_text(o, "client_name", &client_name);
    read_text(o, "registration_client_uri", &registration_client_uri);
    read_text(o, "registration_access_token", &registration_access_token);
    read_text(o, "token_endpoint_auth_method", &token_endpoint_auth_method);
    read_text(o, "application_type", &application_type);
    read_text(o, "subject_type", &subject_type);
    read_text(o, "id_token_signed_response_alg", &id_token_signed_response_alg);
    // Read as 64 bits; a fractional or too large number becomes 0, the same value as a missing
    // key.
    read_int64(o, "client_secret_expires_at", &client_secret_expires_at);
    read_list(o, "grant_types", &grant_types);
    read_list(o, "response_types", &response_types);
    read_list(o, "redirect_uris", &redirect_uris);
}

// Malformed text and an empty object end alike, with client_id empty, so that is what a caller can
// test.
registration::registration(const QByteArray &json)
    : registration(parse_object(json))
{
}

QJsonObject registration::to_json() const
{
    QJsonObject o;
    write_text(o, "client_id", client_id);
    write_text(o, "client_secret", client_secret);
    // JSON numbers are doubles here, exact up to 2^53, the same bound read_int64 accepts. It is
    // written even when 0.
    o.insert(QStringLiteral("client_secret_expires_at"), double(client_secret_expires_at));
    write_text(o, "client_name", client_name);
    write_text(o, "registration_client_uri", registration_client_uri);
    write_text(o, "registration_access_token", registration_access_token);
    write_list(o, "grant_types", grant_types);
    write_list(o, "response_types", response_types);
    write_list(o, "redirect_uris", redirect_uris);
    write_text(o, "token_endpoint_auth_method", token_endpoint_auth_method);
    write_text(o, "application_type", application_type);
    write_text(o, "subject_type", subject_type);
    write_text(o, "id_token_signed_response_alg", id_token_signed_response_alg);
    return o;
}

// Holds client_secret and registration_access_token in full; describe() is the form for logs.
QByteArray registration::to_json_bytes() const
{
    return to_indented(to_json());
}

QString registration::describe() const
{
    return QStringLiteral("client_id=%1").arg(client_id);
}

} // namespace hauth
