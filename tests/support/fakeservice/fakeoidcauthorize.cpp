// The provider's sign-in page: what a browser (or a scripted client playing
// one) meets at the authorization endpoint of the authorization-code flow.
#include "fakeoidchandler.h"

#include <QUrlQuery>
#include <QUuid>

namespace {

// Quotes are escaped too, so a value cannot end the double-quoted attribute it is placed in.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

FakeReply page(int status, const QByteArray &body)
{
    return FakeReply::withStatus(status, body).header("Content-Type", "text/html; charset=utf-8");
}

bool loopbackRedirect(const QUrl &uri)
{
    return uri.isValid() && uri.scheme() == QLatin1String("http")
        && (uri.host() == QLatin1String("localhost") || uri.host() == QLatin1String("127.0.0.1"))
        && uri.port() > 0 && uri.path() == QLatin1String("/callback");
}

} // namespace

QString FakeOidcHandler::authorizationPath() const
{
    return QStringLiteral("/auth/realms/") + m_realm + QStringLiteral("/protocol/openid-connect/auth");
}

// Returned by value, so the caller's copy is taken while the lock is held.
QUrlQuery FakeOidcHandler::lastAuthorization() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastAuthorization;
}

// Callers hold the mutex.
FakeReply FakeOidcHandler::authorize(const FakeRequest &request)
{
    const bool post = request.method == "POST";
    QUrlQuery query;
    if (post) {
        QByteArray body = request.body;
        // Must come before percent-decoding: "a+b%2Bc" then reads as "a b+c", while replacing
        // afterwards would also turn the real plus into a blank.
        body.replace('+', ' ');
        query = QUrlQuery(QString::fromUtf8(body));
    } else {
        query = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query());
        // Only the GET is recorded; the form's POST does not overwrite it.
        m_lastAuthorization = query;
    }
    const auto field
        = [&](const char *name) { return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    const QString clientId = field("client_id");
    const QUrl redirect(field("redirect_uri"));
    // Only the flow this client must use: a code with a PKCE S256 challenge,
    // to a loopback redirect, with a state to send back.
    if (field("response_type") != QLatin1String("code") || !m_clients.contains(clientId)
        || !loopbackRedirect(redirect) || field("code_challenge_method") != QLatin1String("S256")
        || field("code_challenge").size() < 43 || field("state").isEmpty())
        return page(400, "<html><body><h1>invalid_request</h1></body></html>");

    QByteArray notice;
    if (post) {
        const QString user = field("username");
        const auto it = m_accounts.constFind(user);
        // An account without a password, as addLegacyToken() can create, cannot sign in here even
        // with an empty password field.
        if (it != m_accounts.cend() && !it->password.isEmpty() && it->password == field("password")) {
            const QString code = QStringLiteral("code-") + QUuid::createUuid().toString(QUuid::Id128);
            // The code is tied to the challenge, redirect and client of this request; tokenGrant()
            // compares them when the code is exchanged.
            m_codes.insert(code, Code { user, field("code_challenge"), redirect.toString(), clientId });
            QUrl target = redirect;
            QUrlQuery back;
            back.addQueryItem(QStringLiteral("code"), code);
            back.addQueryItem(QStringLiteral("state"), field("state"));
            // Replaces any query the redirect already had; only code and state go back.
            target.setQuery(back);
            return FakeReply::withStatus(302).header("Location", target.toEncoded());
        }
        // A failed sign-in is not an error status: the same form comes back with 200 and this
        // notice.
        notice = "<p class=\"error\">Invalid username or password.</p>";
    }
    QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in</title></head><body>"
                      "<h1>Sign in</h1>"
        + notice + "<form method=\"post\" action=\"" + escaped(authorizationPath()) + "\">";
    // The form carries the request's own parameters along, so that its POST passes the same checks
    // as the GET did and can still build the redirect. Dropping one of the checked fields would
    // turn each sign-in into a 400.
    for (const char *name : { "response_type", "client_id", "redirect_uri", "state", "code_challenge",
             "code_challenge_method", "scope", "ui_locales" })
        html += "<input type=\"hidden\" name=\"" + QByteArray(name) + "\" value=\"" + escaped(field(name))
            + "\">";
    html += "<label>User name <input name=\"username\" autofocus></label>"
            "<label>Password <input type=\"password\" name=\"password\"></label>"
            "<button type=\"submit\">Sign in</button></form></body></html>";
    return page(200, html);
}
