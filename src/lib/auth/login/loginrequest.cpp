/*
 * Turns the code of a browser sign-in into a stored account, one network step at a time. Control
 * runs from start through exchange and token_answer to customer_answer, where a re-authentication
 * ends through m_finish; a first set-up goes on through account_answer and links_answer to
 * m_respond, which also takes the failures of the earlier steps. The token waits in m_token until
 * the customer reply has named the user, and goes into the store after that. Reaching an ending
 * makes the object delete itself.
 */
#include "login/loginrequest.h"

#include "applicationstate.h"
#include "getlinksbyusernametask.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "login/clientstate.h"
#include "oidc/networkthread.h"
#include "records/identityobj.h"
#include "records/openidcconfig.h"
#include "records/token.h"
#include "replyxml.h"
#include "requestsettings.h"
#include "stub.h"
#include "taskfactory.h"
#include "tokens/store.h"
#include "tokenstore.h"
#include "whitelabel.h"

#include <QPointer>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#ifndef HARVO_SESSION_API_KEY
#error "HARVO_SESSION_API_KEY must be defined by the build"
#endif

namespace hauth {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("LOGIN"));
    return l;
}

QString apiBase()
{
    return Hftp::server_roots().value(QStringLiteral("api")).value(QStringLiteral("api"));
}

QString loginText(const char *text)
{
    return QCoreApplication::translate("login", text);
}

} // namespace

void loginrequest::start(const login_ipc::login_request_data &request, const context &ctx, respond_fn respond,
    finish_fn finish, std::function<void()> notice)
{
    // Nothing owns the handler: it has no parent and frees itself through deleteLater in reply or
    // end_session. A new step has to reach one of the two on each of its paths, or the object
    // leaks and the wizard waits for an answer.
    auto *handler = new loginrequest(ctx, std::move(respond), std::move(finish), std::move(notice));
    handler->exchange(request);
}

loginrequest::loginrequest(
    const context &ctx, respond_fn respond, finish_fn finish, std::function<void()> notice)
    : m_ctx(ctx)
    , m_respond(std::move(respond))
    , m_finish(std::move(finish))
    , m_notice(std::move(notice))
{
}

void loginrequest::reply(const Error &err, const QString &url, const QStringList &devices)
{
    if (m_respond)
        m_respond(err, url, devices);
    // Cleared so that a second call cannot answer twice. The deletion is deferred because the
    // callers return into this object's own methods and signal handlers.
    m_respond = nullptr;
    deleteLater();
}

void loginrequest::exchange(const login_ipc::login_request_data &request)
{
    log().debug(QStringLiteral("creating login context"));
    if (!m_ctx.config || !m_ctx.config->ptr) {
        reply(Error(Error::UnkownError, loginText("Unable to load config for setup wizard")));
        return;
    }
    // Endpoints, client and secret are this program's; from the wizard only
    // what its browser sign-in produced.
    auto cfg = std::make_shared<openidcconfig>(*m_ctx.config);
    // A request without cfg yields port 0, which the range check below refuses, so request.cfg is
    // known to be non-null in the lines after it. Ports 1 to 65535 pass; 0 and 65536 do not.
    const int port = request.cfg ? request.cfg->port : 0;
    if (request.code.isEmpty() || port <= 0 || port > 65535) {
        reply(Error(Error::InvalidRequest, QStringLiteral("create initial token error: no code")));
        return;
    }
    cfg->port = port;
    // The provider checks this verifier against the challenge sent with the browser's sign-in, so
    // it has to be the wizard's; the challenge itself has no place in the token request.
    cfg->code_verifier = request.cfg->code_verifier;
    cfg->code_challenge.clear();

    hauthconfig hc(Hftp::user_agent_bytes(), apiBase(), false);
    m_net = std::make_shared<networkthread>(hc);
    m_net->init();
    // Connected before create_token, and after init, which makes the access manager the request is
    // sent with. An ok or null error becomes an empty text, which token_answer takes as no
    // failure.
    connect(m_net.get(), &networkthread::token_ready, this,
        [this](std::shared_ptr<hauth::token> t, std::shared_ptr<hauth::error> e) {
            token_answer(t, e && !e->ok() ? e->text() : QString());
        });
    m_net->create_token(cfg, request.code);
}

void loginrequest::token_answer(std::shared_ptr<token> t, const QString &failure)
{
    if (!failure.isEmpty() || !t || t->access_token.isEmpty()) {
        const QString text = failure.isEmpty() ? QStringLiteral("no token") : failure;
        log().warn(QStringLiteral("create initial token error: %1").arg(text));
        reply(Error(Error::UnkownError, text));
        return;
    }
    m_token = t;
    log().debug(QStringLiteral("getting user config"));
    QUrl url(apiBase() + QStringLiteral("/session/v1/customer"));
    url.setQuery(QUrlQuery { { QStringLiteral("APIKEY"), QStringLiteral(HARVO_SESSION_API_KEY) } });
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", Hftp::user_agent_bytes());
    // If the transfer stalls for 30 s Qt aborts it and still emits finished with an error, so the
    // wizard gets its answer then too.
    request.setTransferTimeout(30000);
    // Not stored yet: asked with the new token itself.
    t->authorize(request);
    QNetworkReply *r = m_ctx.access->get(request);
    connect(r, &QNetworkReply::finished, this, [this, r]() {
        r->deleteLater();
        const QByteArray body = r->readAll();
        if (r->error() != QNetworkReply::NoError) {
            log().warn(QStringLiteral("getting customer info error: %1").arg(r->error()));
            reply(Error(Error::UnkownError, loginText("Could not get valid userdata from session token")));
            return;
        }
        customer_answer(body);
    });
}

void loginrequest::customer_answer(const QByteArray &body)
{
    log().debug(QStringLiteral("got user config"));
    // Malformed JSON gives an empty object and so an empty user name, which the check below
    // refuses; a missing email is let through.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString user = o.value(QLatin1String("username")).toString();
    const QString email = o.value(QLatin1String("email")).toString();
    if (user.isEmpty()) {
        reply(Error(Error::UnkownError, loginText("Could not get valid userdata from session token")));
        return;
    }
    auto state = clientstate::instance();
    const QString known = state->username();

    // With a1 known, a re-authentication as b2 stops here, before the token is stored; as a1 it
    // goes on. No known name, or a first set-up, skips the test.
    if (!m_ctx.initialSetup && !known.isEmpty() && known != user) {
        // Nothing of the other account is stored: the reset starts clean.
        log().warn(QStringLiteral("Error resetting internal state. Full reset needed"));
        if (m_notice)
            m_notice();
        end_session(Error(Error::ResetTriggered, QString()));
        return;
    }
    // From here the account is recorded. Failures in the later steps are answered but do not undo
    // these writes.
    state->setUsername(user);
    state->setEmail(email);
    auto s = store::create();
    s->adopt_token(m_token);
    store::setUsername(user);

    if (!m_ctx.initialSetup) {
        const QString device = HCSettings::instance()->devName();
        // The lambda holds s, so the store lives until the rename is answered, and it does not
        // capture this, because end_session below disposes of the handler without waiting. A
        // failed rename is noted in the settings and leaves the re-authentication successful.
        s->rename_session(device, [s](Error err) {
            if (err.code() != Error::NoError) {
                HCSettings::instance()->setHthValue(QStringLiteral("session_renamed"), "false");
                log().trace(QStringLiteral("could not reset session after reauth: %1").arg(err.message()));
            } else {
                log().trace(QStringLiteral("reset session name after reauth"));
            }
        });
        end_session(Error());
        return;
    }

    // Once stored, the API client's requests carry it.
    s->get([this, s, user](std::shared_ptr<token> t, std::shared_ptr<error> e) {
        // A null error counts as failure here, unlike in exchange: success needs an ok error
        // object and a valid token read back from the store.
        if (!e || !e->ok() || !t || !t->is_valid()) {
            reply(Error(Error::UnkownError, QStringLiteral("Unable to persist token.")));
            return;
        }
        m_stub = Hftp::make_stub();
        m_stub->get_and_process(user, [this](QByteArray data, Error err) { account_answer(data, err); });
    });
}

void loginrequest::end_session(const Error &err)
{
    if (m_finish)
        m_finish(err);
    m_finish = nullptr;
    m_respond = nullptr;
    deleteLater();
}

void loginrequest::account_answer(const QByteArray &body, const Error &err)
{
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Invalid token for user data"));
        reply(
            Error(Error::UnkownError, loginText("Could not get valid userdata from invalid session token")));
        return;
    }
    // An unreadable reply leaves no user name, which is refused below.
    Hftp::User user;
    (void)Hftp::replyxml::readElement(
        body, QStringLiteral("user"), [&user](QXmlStreamReader &xml) { user = Hftp::User(xml); });
    if (user.username.isEmpty()) {
        log().warn(QStringLiteral("Could not get valid userdata from session token"));
        reply(Error(Error::UnkownError, loginText("Could not get valid userdata from session token")));
        return;
    }
    clientstate::instance()->setUser(user);
    Harvo::AccountInfo info = Harvo::ApplicationState::accountInfo();
    info.merge(user);
    Harvo::ApplicationState::setAccountInfo(info);
    for (const Hftp::Device &d : user.devices)
        m_devices << d.name;
    m_lock = user.lockError;

    auto *links = Hftp::start_task<Hftp::GetLinksByUsernameTask>(user.username, m_ctx.access.get());
    log().trace(QStringLiteral("getting upgrade url after setup warning"));
    // A failed lookup is not an error for the wizard: it is logged, and when link(2) is empty the
    // brand's own address is used instead.
    connect(links, &Hftp::NetworkRequest::finished, this, [this, links]() {
        links->deleteLater();
        log().trace(QStringLiteral("got error upgrade url? %1").arg(links->lastError().message()));
        QString url = links->result().link(2);
        if (url.isEmpty())
            url = WhiteLabel::instance()->upgradeUrl();
        links_answer(url);
    });
}

void loginrequest::links_answer(const QString &upgradeUrl)
{
    if (!m_lock.isReadLock()) {
        reply(Error(), QString(), m_devices);
        return;
    }
    log().warn(QStringLiteral("encountered critical error. account is readlocked"));
    TokenStore *tokens = TokenStore::instance();
    if (!tokens) {
        reply(m_lock, upgradeUrl, m_devices);
        return;
    }
    // The token may come after this object is gone, so the callback tests a QPointer instead of
    // using this.
    QPointer<loginrequest> self(this);
    // The request number is the low 31 bits of the object's address, which keeps it non-negative
    // as an int: 0x180000010 gives 0x10.
    tokens->request(
        int(reinterpret_cast<quintptr>(this) & 0x7fffffff), [self, upgradeUrl](HToken t, Error e) {
            if (!self)
                return;
            log().trace(QStringLiteral("got token for error upgrade url %1").arg(e.message()));
            const QString url
                = e.code() == Error::NoError ? upgradeUrl + QStringLiteral("?token=") + t.token : upgradeUrl;
            self->reply(self->m_lock, url, self->m_devices);
        });
}

} // namespace hauth
