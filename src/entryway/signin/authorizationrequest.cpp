/*
 * Builds the browser address that starts a sign-in, together with the values needed to finish it.
 * make_authorization_request() draws a new PKCE pair and state, stores the pair in both the
 * request and the shared configuration, and then composes the query from the provider's data. The
 * configuration must not be null, and its port must be set beforehand because the redirect address
 * contains it.
 */
#include "authorizationrequest.h"

#include "records/identityobj.h"
#include "records/openidcconfig.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace entryway {

namespace {

const char Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// 10 digits and twice 26 letters. The array itself has 63 elements; counting its closing NUL would
// let that character into the text.
constexpr int AlphabetSize = 62;

} // namespace

QString random_alnum_string(int length)
{
    QString text;
    // A negative length reserves nothing and skips the loop, giving an empty string.
    text.reserve(qMax(length, 0));
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(Alphabet[random->bounded(AlphabetSize)]));
    return text;
}

PkceChallenge make_pkce_challenge()
{
    PkceChallenge pkce;
    // PKCE allows 43 to 128 characters, so 64 fits. The hash covers these ASCII characters
    // themselves; its 32 bytes become 43 Base64 characters once the one "=" is dropped.
    pkce.verifier = random_alnum_string(64).toLatin1();
    pkce.challenge = QCryptographicHash::hash(pkce.verifier, QCryptographicHash::Sha256)
                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    pkce.method = QByteArrayLiteral("S256");
    return pkce;
}

QString response_type(const hauth::identityobj &provider)
{
    if (provider.response_types_supported.contains(QStringLiteral("code")))
        return QStringLiteral("code");
    // value(0) yields a null string for an empty list, where at(0) would be out of range.
    return provider.response_types_supported.value(0);
}

QString scope(const hauth::identityobj &provider)
{
    QStringList scopes = provider.scopes_supported;
    scopes.removeAll(QString());
    return scopes.join(QLatin1Char(' '));
}

QString redirect_uri(const hauth::openidcconfig &cfg)
{
    return QStringLiteral("http://localhost:%1/callback").arg(cfg.port);
}

std::shared_ptr<ChallengeRequest> make_authorization_request(
    const std::shared_ptr<hauth::openidcconfig> &cfg, const QString &language)
{
    auto request = std::make_shared<ChallengeRequest>();
    const PkceChallenge pkce = make_pkce_challenge();
    request->code_verifier = pkce.verifier;
    request->code_challenge = pkce.challenge;
    request->code_challenge_method = pkce.method;
    request->config = cfg;
    cfg->code_challenge = QString::fromLatin1(pkce.challenge);
    cfg->code_verifier = QString::fromLatin1(pkce.verifier);
    cfg->code_challenge_method = QString::fromLatin1(pkce.method);

    // A configuration without a provider gets a default-constructed one, so no null pointer is
    // followed.
    const hauth::identityobj provider = cfg->ptr ? *cfg->ptr : hauth::identityobj();
    QUrl url(provider.authorization_endpoint, QUrl::TolerantMode);
    request->state = random_alnum_string(32);
    // Values are set fully decoded so that "&", "=", "+" or "#" in any of
    // them (a language tag, a client id) cannot add or change an item.
    QUrlQuery query;
    const auto add = [&query](const char *name, const QString &value) {
        // The value "a+b&c=d" is added as "a%2Bb%26c%3Dd", and the blank between two scopes as
        // "%20".
        QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
        query.addQueryItem(QLatin1String(name), encoded);
    };
    add("response_type", response_type(provider));
    add("scope", scope(provider));
    add("redirect_uri", redirect_uri(*cfg));
    add("client_id", cfg->clientid);
    add("state", request->state);
    add("code_challenge", QString::fromLatin1(pkce.challenge));
    add("code_challenge_method", QString::fromLatin1(pkce.method));
    add("ui_locales", language);
    url.setQuery(query);
    request->url = url;
    return request;
}

} // namespace entryway
