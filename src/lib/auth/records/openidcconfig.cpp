/*
 * Converts a realm's client configuration to and from JSON, with the discovery metadata nested
 * under "ptr". Both directions list the keys by hand, so a new field has to be added to the
 * constructor and to to_json.
 */
#include "records/openidcconfig.h"

#include "records/identityobj.h"
#include "records/jsonfields.h"
#include "records/registration.h"

namespace hauth {

openidcconfig::openidcconfig(
    const QString &url_, const QString &callback_, const QString &clientid_, const QString &clientsecret_)
    : url(url_)
    , callback(callback_)
    , clientid(clientid_)
    , clientsecret(clientsecret_)
{
}

// Missing keys keep the defaults from the class: loaded false, port 0, ptr null.
openidcconfig::openidcconfig(const QJsonObject &o)
{
    read_text(o, "url", &url);
    read_text(o, "callback", &callback);
    read_text(o, "clientid", &clientid);
    read_text(o, "clientsecret", &clientsecret);
    read_text(o, "code_challenge", &code_challenge);
    read_text(o, "code_verifier", &code_verifier);
    read_text(o, "code_challenge_method", &code_challenge_method);
    read_bool(o, "loaded", &loaded);
    read_int(o, "port", &port);
    // A null ptr means no metadata; an empty object under the key still creates an identityobj,
    // with all its fields at their defaults.
    const QJsonValue p = o.value(QLatin1String("ptr"));
    if (p.isObject())
        ptr = std::make_shared<identityobj>(p.toObject());
}

QJsonObject openidcconfig::to_json() const
{
    QJsonObject o;
    write_text(o, "url", url);
    write_text(o, "callback", callback);
    write_text(o, "clientid", clientid);
    write_text(o, "clientsecret", clientsecret);
    write_text(o, "code_challenge", code_challenge);
    write_text(o, "code_verifier", code_verifier);
    write_text(o, "code_challenge_method", code_challenge_method);
    if (ptr)
        o.insert(QStringLiteral("ptr"), ptr->to_json());
    // Written even when false or 0, unlike the texts above, which are left out when empty.
    o.insert(QStringLiteral("loaded"), loaded);
    o.insert(QStringLiteral("port"), port);
    return o;
}

// The text includes clientsecret and code_verifier as they are, so it is not for log lines.
QByteArray openidcconfig::to_json_bytes() const
{
    return to_indented(to_json());
}

} // namespace hauth
