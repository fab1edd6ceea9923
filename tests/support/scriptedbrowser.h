/*
 * Plays the user's part of a sign-in by reading the form out of the page with regular expressions,
 * without running scripts. signIn gets the page, posts its hidden fields with the user's name and
 * password, and follows one redirect; each step goes through fetch, which waits for the answer. If
 * a step does not give the expected status, its page is returned as the result, so the test can
 * see where it stopped.
 */
#pragma once

// A browser as far as a sign-in needs one: it loads the provider's sign-in
// page, fills in its form, submits it and follows the redirect to the
// program's loopback callback, keeping every answer for the test.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

class ScriptedBrowser
{
public:
    struct Page
    {
        // Stays 0 when no HTTP answer came, for example on a refused connection.
        int status = 0;
        QUrl location;
        QByteArray body;
        QByteArray contentType;
    };

    Page get(const QUrl &url) { return fetch(url, QByteArray(), false); }

    // Trusts these authorities besides the system's (a test service's CA).
    void trust(const QList<QSslCertificate> &authorities) { m_authorities = authorities; }

    // Loads the sign-in page at url, signs in as user and follows the
    // provider's redirect; the answer of the last page reached.
    Page signIn(const QUrl &url, const QString &user, const QString &password, Page *callback = nullptr)
    {
        const Page form = get(url);
        if (form.status != 200)
            return form;
        QUrlQuery fields;
        // Matches only inputs with type, name and value in this order; others are not sent.
        static const QRegularExpression hidden(
            QStringLiteral("<input type=\"hidden\" name=\"(\\w+)\" value=\"([^\"]*)\">"));
        auto it = hidden.globalMatch(QString::fromUtf8(form.body));
        while (it.hasNext()) {
            const auto m = it.next();
            // The value is unescaped from HTML and then percent-encoded: a&amp;b becomes a&b and
            // then a%26b. Without the encoding, a plus sign would reach the server as a space.
            fields.addQueryItem(
                m.captured(1), QString::fromLatin1(QUrl::toPercentEncoding(unescape(m.captured(2)))));
        }
        fields.addQueryItem(QStringLiteral("username"), QString::fromLatin1(QUrl::toPercentEncoding(user)));
        fields.addQueryItem(
            QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));
        static const QRegularExpression action(QStringLiteral("<form method=\"post\" action=\"([^\"]+)\""));
        const QUrl target
            = url.resolved(QUrl(unescape(action.match(QString::fromUtf8(form.body)).captured(1))));
        const Page posted = fetch(target, fields.query(QUrl::FullyEncoded).toUtf8(), true);
        if (posted.status != 302)
            return posted;
        const Page landed = get(posted.location);
        // Written only when the redirect was followed; otherwise the caller's page stays as it
        // was.
        if (callback)
            *callback = landed;
        return landed;
    }

    static QString unescape(QString text)
    {
        text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
        text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        // Must come last: &amp;lt; stands for the text &lt;, and replacing the ampersand first
        // would turn it into <.
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return text;
    }

private:
    Page fetch(const QUrl &url, const QByteArray &form, bool post)
    {
        QNetworkRequest request(url);
        // Redirects are not followed by Qt, so that signIn sees the 302 and its Location itself.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla/5.0 (scripted)"));
        if (!m_authorities.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(m_authorities);
            request.setSslConfiguration(tls);
        }
        QNetworkReply *reply = nullptr;
        if (post) {
            request.setHeader(
                QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
            reply = m_network.post(request, form);
        } else {
            reply = m_network.get(request);
        }
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 15 seconds. Events run meanwhile, so a callback server in the same
        // thread can answer.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        Page page;
        page.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A relative Location is resolved against the request; without the header this is the
        // requested url.
        page.location = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        page.body = reply->readAll();
        page.contentType = reply->rawHeader("Content-Type");
        reply->abort();
        reply->deleteLater();
        return page;
    }

    // Shared by all requests of one browser, so cookies set with the form go back with the post.
    QNetworkAccessManager m_network;
    QList<QSslCertificate> m_authorities;
};
