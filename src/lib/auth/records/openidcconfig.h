#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace hauth {

class identityobj;
class registration;

// How this client signs in at one realm: where its discovery document is,
// the client it signs in as, and the PKCE values of a sign-in in progress.
class openidcconfig
{
public:
    openidcconfig() = default;
    openidcconfig(const QString &url, const QString &callback, const QString &clientid,
        const QString &clientsecret = QString());
    explicit openidcconfig(const QJsonObject &object);

    QJsonObject to_json() const;
    QByteArray to_json_bytes() const;

    QString url;
    QString callback;
    bool loaded = false;
    int port = 0;
    std::shared_ptr<hauth::identityobj> ptr;
    // Not part of the JSON: handed on to the token made with this configuration.
    std::shared_ptr<hauth::registration> registration;
    QString clientid;
    QString clientsecret;
    QString code_challenge;
    QString code_verifier;
    QString code_challenge_method;
};

} // namespace hauth
