/*
 * Converts provider metadata between JSON and the object's fields through a single table that
 * pairs each key with its member. The table knows nothing of the direction: the constructor passes
 * it functions that read, to_json passes functions that write. A new field therefore needs its
 * member in the class and one row here, and both directions follow.
 */
#include "records/identityobj.h"

#include "records/jsonfields.h"

namespace hauth {

namespace {

// One table for reading and writing, so the two never drift apart.
template <typename Obj, typename TextFn, typename ListFn, typename BoolFn>
void each_field(Obj &d, TextFn text, ListFn list, BoolFn flag)
{
    // Each key must match the JSON spelling exactly; a mistyped one is not reported, the field
    // just keeps its default on reading. Obj is deduced as const when to_json calls, so the same
    // rows then hand out read-only references.
    text("issuer", d.issuer);
    text("authorization_endpoint", d.authorization_endpoint);
    text("token_endpoint", d.token_endpoint);
    text("token_introspection_endpoint", d.token_introspection_endpoint);
    text("userinfo_endpoint", d.userinfo_endpoint);
    text("end_session_endpoint", d.end_session_endpoint);
    text("jwks_uri", d.jwks_uri);
    text("check_session_iframe", d.check_session_iframe);
    text("registration_endpoint", d.registration_endpoint);
    list("grant_types_supported", d.grant_types_supported);
    list("response_types_supported", d.response_types_supported);
    list("subject_types_supported", d.subject_types_supported);
    list("id_token_signing_alg_values_supported", d.id_token_signing_alg_values_supported);
    list("userinfo_signing_alg_values_supported", d.userinfo_signing_alg_values_supported);
    list("request_object_signing_alg_values_supported", d.request_object_signing_alg_values_supported);
    list("response_modes_supported", d.response_modes_supported);
    list("token_endpoint_auth_methods_supported", d.token_endpoint_auth_methods_supported);
    list("token_endpoint_auth_signing_alg_values_supported",
        d.token_endpoint_auth_signing_alg_values_supported);
    list("claims_supported", d.claims_supported);
    list("claim_types_supported", d.claim_types_supported);
    list("scopes_supported", d.scopes_supported);
    list("code_challenge_methods_supported", d.code_challenge_methods_supported);
    flag("claims_parameter_supported", d.claims_parameter_supported);
    flag("request_parameter_supported", d.request_parameter_supported);
    flag("request_uri_parameter_supported", d.request_uri_parameter_supported);
}

} // namespace

// Fields whose key is missing or of another JSON type keep their defaults, so a partial document
// still gives an object and the caller has to check the fields it needs.
identityobj::identityobj(const QJsonObject &o)
{
    each_field(
        *this, [&](const char *k, QString &v) { read_text(o, k, &v); },
        [&](const char *k, QStringList &v) { read_list(o, k, &v); },
        [&](const char *k, bool &v) { read_bool(o, k, &v); });
}

// Text that is not a JSON object gives an object with all defaults, with no sign of the failure.
identityobj::identityobj(const QByteArray &json)
    : identityobj(parse_object(json))
{
}

QJsonObject identityobj::to_json() const
{
    QJsonObject o;
    // Empty texts and lists are left out, while flags are written even when false; reading the
    // result back gives equal fields for non-empty and empty values alike.
    each_field(
        *this, [&](const char *k, const QString &v) { write_text(o, k, v); },
        [&](const char *k, const QStringList &v) { write_list(o, k, v); },
        [&](const char *k, bool v) { o.insert(QLatin1String(k), v); });
    return o;
}

} // namespace hauth
