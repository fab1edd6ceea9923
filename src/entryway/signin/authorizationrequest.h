#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace hauth {
class identityobj;
class openidcconfig;
} // namespace hauth

// The OAuth 2 authorization request of a sign-in (authorization code with
// PKCE). Verifier and state come from the system's CSPRNG and the challenge
// is S256, so neither the URL nor anything that sees it reveals the verifier.
namespace entryway {

struct PkceChallenge
{
    QByteArray verifier;
    QByteArray challenge;
    QByteArray method;
};

struct ChallengeRequest
{
    QUrl url;
    QByteArray code_verifier;
    QByteArray code_challenge;
    QByteArray code_challenge_method;
    QString state;
    std::shared_ptr<hauth::openidcconfig> config;
};

// `length` characters of [0-9A-Za-z], each drawn independently and unbiased.
QString random_alnum_string(int length);

PkceChallenge make_pkce_challenge();

// "code" when the provider offers exactly that, else its first type.
QString response_type(const hauth::identityobj &provider);
// The supported scopes without empty entries, separated by blanks.
QString scope(const hauth::identityobj &provider);
QString redirect_uri(const hauth::openidcconfig &cfg);

// A fresh request; its PKCE values replace those of the shared configuration,
// so only the latest request's code can be exchanged.
std::shared_ptr<ChallengeRequest> make_authorization_request(
    const std::shared_ptr<hauth::openidcconfig> &cfg, const QString &language);

} // namespace entryway
