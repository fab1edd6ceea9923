/*
 * Obtains, refreshes and upgrades sign-in tokens over HTTP and announces new tokens, or the
 * failure to get one, through token_ready. POSTs go through post, which tracks them in m_inFlight
 * and sets a time limit; GETs use m_access directly. A refresh also has an entry in m_attempts:
 * when it is unanswered for too long another may start, yet its late answer is still taken, and
 * transport failures can wait in m_retryQueue for timerEvent. init has to run before any request,
 * because it creates m_access and m_configs.
 */
#include "oidc/networkthread.h"

#include "clientcontext.h"
#include "guardedxmlreader.h"
#include "hftpxml.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "oidc/openidcconfigmaintainer.h"
#include "oidc/replycap.h"
#include "records/identityobj.h"
#include "textutils.h"
#include "timeutils.h"
#include "whitelabel.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkRequest>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>

namespace hauth {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("HAUTHNT"));
    return l;
}

// Guards the id returned by sessionId, which is shared by the networkthread objects of the
// process. Hold it for as long as the returned reference is used.
QMutex sessionMutex;
QByteArray &sessionId()
{
    static QByteArray id;
    return id;
}

QString hexId(const void *p)
{
    return QString::number(reinterpret_cast<quintptr>(p), 16);
}

// A reply that never got an HTTP answer has no such attribute and gives 0, which the callers read
// as a transport failure.
int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Paths appended later start with a slash, so "base//" is cut to "base" to avoid doubled ones.
QString trimmedBase(QString base)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString tokenEndpointOf(const std::shared_ptr<openidcconfig> &cfg)
{
    return cfg && cfg->ptr ? cfg->ptr->token_endpoint : QString();
}

// The provider's "error" member for a log line; the body itself may carry
// anything and stays out of the log.
QString errorCodeOf(const QByteArray &body)
{
    return error::from_json(body)->code();
}

// What a refused reply says, for logs and error texts: its status and the
// provider's error code, never its body.
QString refusal(int status, const QByteArray &body, QNetworkReply *reply)
{
    // The size comes first because a cut-off body cannot be relied on to hold the provider's code.
    // Otherwise status 400 with invalid_grant reads "HTTP 400 invalid_grant", and status 0 gives
    // the transport's text.
    if (reply_cut_off(reply))
        return QStringLiteral("HTTP %1, reply larger than %2 bytes").arg(status).arg(MaxSignInReplyBytes);
    const QString code = errorCodeOf(body);
    if (status == 0)
        return reply->errorString();
    return code.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                          : QStringLiteral("HTTP %1 %2").arg(status).arg(code);
}

// Stricter than the success test in reply_error: the status has to be exactly 200, so 204 does not
// count.
bool succeeded(QNetworkReply *reply)
{
    return httpStatus(reply) == 200 && reply->error() == QNetworkReply::NoError && !reply_cut_off(reply);
}

} // namespace

// Reduces a reply to one error, the most telling reason first; the order of the tests matters. A
// 200 whose body holds neither an error nor a usable token gives "No token in the reply"; a 503
// without a provider error gives "HTTP 503 without an error reply". An ok error is returned just
// for a 2xx reply with a valid token.
std::shared_ptr<error> reply_error(
    int status, const QByteArray &body, QNetworkReply *reply, const token &parsed)
{
    if (reply_cut_off(reply))
        return std::make_shared<error>(QStringLiteral("Reply too large"));
    auto provider = error::from_json(body);
    // An error named by the provider wins over the status, even over a 200.
    if (!provider->ok())
        return provider;
    const bool success = status >= 200 && status < 300 && reply->error() == QNetworkReply::NoError;
    if (success && parsed.is_valid())
        return provider;
    // This is how the abort at the end of the time limit in post shows up. Replies cut off for
    // their size were sorted out above, so they are not mistaken for timeouts.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return std::make_shared<error>(error::timeout());
    if (success)
        return std::make_shared<error>(QStringLiteral("No token in the reply"));
    if (status == 0)
        return std::make_shared<error>(reply->errorString());
    return std::make_shared<error>(QStringLiteral("HTTP %1 without an error reply").arg(status));
}

// config.flag becomes the retry mode: with it, a refresh that times out or breaks off is queued
// for another try; without it, the failure goes straight to token_ready. No request can be made
// until init has run.
networkthread::networkthread(const hauthconfig &config, QObject *parent)
    : QObject(parent)
    , m_retryMode(config.flag)
    , m_userAgent(config.user_agent)
    , m_apiUrl(trimmedBase(config.api_url))
    , m_brand(config.brand)
    , m_createdMs(currentTimeMs())
{
    register_record_metatypes();
}

networkthread::~networkthread()
{
    // The access manager goes after the members its replies' handlers use.
    for (QNetworkReply *reply : qAsConst(m_inFlight))
        reply->disconnect(this);
}

// Waiting time before retry k, counted from 0. After the fixed steps k = 4 gives 55 s and each
// further one adds 5 s, until k = 17 reaches the cap of 120 s.
int networkthread::retry_delay_ms(int k)
{
    switch (k) {
    case 0:
        return 5000;
    case 1:
        return 10000;
    case 2:
        return 15000;
    case 3:
        return 30000;
    default:
        return qMin(5000 * k + 35000, 120000);
    }
}

// Names and values are encoded separately, so an "&" or "=" inside a value cannot split a field: a
// = "x&y" and b = "1" become a=x%26y&b=1. The order of the form is kept.
QByteArray networkthread::encode_form(const Form &form)
{
    QByteArray out;
    for (const auto &field : form) {
        if (!out.isEmpty())
            out += '&';
        out += percentEncode(field.first) + '=' + percentEncode(field.second);
    }
    return out;
}

void networkthread::init()
{
    // A second run would replace the access manager under requests still open and connect
    // on_token_ready twice.
    if (m_started) {
        log().warn(QStringLiteral("already started"));
        return;
    }
    m_access = std::make_shared<HNetworkAccessManager>();
    m_configs = openidcconfigmaintainer::instance();
    if (m_accountApiUrl.isEmpty())
        m_accountApiUrl = m_apiUrl;
    m_started = true;
    // The object listens to its own signal, so a valid token resets the failure counters whichever
    // request brought it. The direct connection does this inside the emit, before the emitting
    // code goes on.
    connect(
        this, &networkthread::token_ready, this,
        [this](std::shared_ptr<hauth::token> t, std::shared_ptr<hauth::error>) { on_token_ready(t); },
        Qt::DirectConnection);
}

void networkthread::on_token_ready(const std::shared_ptr<hauth::token> &t)
{
    if (t && t->is_valid()) {
        m_failures = 0;
        m_retryAttempt = 0;
    }
}

// Sends the body and calls done once the reply finishes, which includes an abort, since Qt emits
// finished for that too. At the time limit the request is aborted, unless late is given: then late
// is called and the request stays open.
QNetworkReply *networkthread::post(
    QNetworkRequest request, const QByteArray &body, Completion done, LateHandler late)
{
    {
        // The lock covers both the test and the creation, so two threads cannot each make an id.
        // The first POST of the process makes it, 40 hex digits, and later ones reuse it.
        QMutexLocker lock(&sessionMutex);
        QByteArray &id = sessionId();
        if (id.isEmpty()) {
            const QByteArray seed = QByteArray::number(currentTimeMs() + m_createdMs) + body;
            id = QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex();
        }
        request.setRawHeader("X-Client-SessionID", id);
    }
    request.setRawHeader("User-Agent", m_userAgent);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));

    const QUrl url = request.url();
    // The query is left out of the log here and below, as it can carry credentials.
    log().trace(QStringLiteral("POST %1").arg(url.toString(QUrl::RemoveQuery)));
    const qint64 started = currentTimeMs();
    QNetworkReply *reply = m_access->post(request, body);
    cap_reply(reply);
    // A running number identifies the request for the timer below. The reply's address would not
    // do, as a later reply may be given the same one after this is freed.
    const int id = ++m_requestCounter;
    m_inFlight.insert(id, reply);

    // The entry is removed before done runs, so done sees just the other open requests;
    // queue_refresh_retry depends on this when it asks whether m_inFlight is empty.
    connect(reply, &QNetworkReply::finished, this, [this, id, reply, url, started, done]() {
        m_inFlight.remove(id);
        const int status = httpStatus(reply);
        const QByteArray replyBody = read_capped(reply);
        const qint64 elapsed = currentTimeMs() - started;
        log().trace(QStringLiteral("POSTED %1 %2 (in %3ms)")
                        .arg(status)
                        .arg(url.toString(QUrl::RemoveQuery))
                        .arg(elapsed));
        if (reply->error() != QNetworkReply::NoError)
            log().debug(QStringLiteral("Error : %3ms [%1] %2 0x%4")
                            .arg(status)
                            .arg(reply->errorString())
                            .arg(elapsed)
                            .arg(hexId(reply)));
        // The provider's OAuth error code (invalid_grant, invalid_client)
        // says why; the transport's text only says "Bad Request".
        if (reply_cut_off(reply) || !errorCodeOf(replyBody).isEmpty())
            log().warn(QStringLiteral("POST %1 refused: %2")
                           .arg(url.toString(QUrl::RemoveQuery), refusal(status, replyBody, reply)));
        log().trace(QStringLiteral("Completed %1").arg(hexId(reply)));
        done(status, replyBody, reply);
        // Deferred until control is back in the event loop, so done and the handlers it calls may
        // use the reply throughout.
        reply->deleteLater();
    });
    // This timer is not stopped when the reply arrives; it then finds no entry under the id and
    // does nothing. abort leads to the finished handler above, which erases the entry, so the
    // iterator must not be used after it.
    QTimer::singleShot(m_timing.post_timeout_ms, this, [this, id, late]() {
        const auto it = m_inFlight.constFind(id);
        if (it == m_inFlight.cend())
            return;
        log().warn(QStringLiteral("Timeout refresh_token: %1").arg(m_inFlight.size()));
        if (late)
            late();
        else
            it.value()->abort();
    });
    return reply;
}

// Returns the open reply so that refresh_token can keep it with its attempt and abort it later.
QNetworkReply *networkthread::post_form(
    QNetworkRequest request, const Form &form, Completion done, LateHandler late)
{
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    return post(request, encode_form(form), std::move(done), std::move(late));
}

void networkthread::post_json(QNetworkRequest request, const QJsonObject &object, Completion done)
{
    request.setRawHeader("Content-Type", "application/json");
    post(request, QJsonDocument(object).toJson(QJsonDocument::Indented), std::move(done));
}

QNetworkRequest networkthread::get_request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", m_userAgent);
    // A GET that never answers must not hold a sign-in step for good.
    request.setTransferTimeout(m_timing.post_timeout_ms);
    return request;
}

// Failures carry an empty token, not a null one, so a receiver may test is_valid without a null
// check.
void networkthread::emit_failure(const QString &message)
{
    emit token_ready(std::make_shared<token>(), std::make_shared<error>(message));
}

void networkthread::create_token(std::shared_ptr<hauth::openidcconfig> cfg, QString code)
{
    QNetworkRequest request { QUrl(tokenEndpointOf(cfg)) };
    // The provider compares redirect_uri with the one used in the browser, so port and callback
    // have to be those of that sign-in: port 50123 and callback /cb end it in :50123/cb.
    const Form form {
        { QStringLiteral("code"), code },
        { QStringLiteral("redirect_uri"),
            QStringLiteral("http://localhost:%1%2").arg(cfg->port).arg(cfg->callback) },
        { QStringLiteral("client_id"), cfg->clientid },
        { QStringLiteral("client_secret"), cfg->clientsecret },
        { QStringLiteral("code_verifier"), cfg->code_verifier },
        { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
    };
    post_form(request, form, [this, cfg](int status, const QByteArray &body, QNetworkReply *reply) {
        auto t = std::make_shared<token>(body);
        // Attached whatever the outcome. A later refresh takes the client id and secret from
        // openidcfg, and logout takes its endpoint from identityobj.
        t->identityobj = cfg->ptr;
        t->openidcfg = cfg;
        t->registration = cfg->registration;
        auto provider = reply_error(status, body, reply, *t);
        std::shared_ptr<error> e;
        const auto net = reply->error();
        // With no body there is nothing from the provider to report, so the transport's text is
        // used. A cancelled request is excepted and ends in the last branch, where provider
        // already says timeout.
        if (body.isEmpty() && net != QNetworkReply::OperationCanceledError) {
            e = std::make_shared<error>(reply->errorString());
        } else if (status == 400) {
            // A 400 means that the code was not accepted and the user has to sign in again. A
            // two-factor demand is kept as it is, so that the receiver can tell it apart.
            e = provider->kind() == error::TwoFactorRequired
                ? provider
                : std::make_shared<error>(error::AuthenticationRequired);
        } else if (status == 401) {
            e = provider->ok() ? std::make_shared<error>(error::AuthenticationRequired) : provider;
        } else if (net == QNetworkReply::NoError) {
            m_retryAttempt = 0;
            e = provider;
        } else if (net == QNetworkReply::HostNotFoundError || net == QNetworkReply::ProxyNotFoundError) {
            e = std::make_shared<error>(reply->errorString());
        } else {
            e = provider;
        }
        emit token_ready(t, e);
    });
}

void networkthread::setup_from_hfstoken(
    QString username, QString hfstoken, std::shared_ptr<hauth::openidcconfig> cfg)
{
    log().debug(QStringLiteral("setup_from_hfstoken for %1").arg(username));
    QNetworkRequest request { QUrl(tokenEndpointOf(cfg)) };
    // A password grant in which hfstoken takes the place of the password. The offline_access scope
    // asks for a refresh token, without which the session could not be renewed.
    const Form form {
        { QStringLiteral("client_id"), cfg->clientid },
        { QStringLiteral("client_secret"), cfg->clientsecret },
        { QStringLiteral("grant_type"), QStringLiteral("password") },
        { QStringLiteral("username"), username },
        { QStringLiteral("password"), hfstoken },
        { QStringLiteral("scope"), QStringLiteral("offline_access openid") },
    };
    post_form(request, form, [this, cfg](int status, const QByteArray &body, QNetworkReply *reply) {
        log().debug(QStringLiteral("resp %1").arg(status));
        auto t = std::make_shared<token>(body);
        if (status == 200 && reply->error() == QNetworkReply::NoError && t->is_valid()) {
            t->openidcfg = cfg;
            t->identityobj = cfg->ptr;
            emit token_ready(t, std::make_shared<error>());
            return;
        }
        // The provider's description goes into the error for the receiver, while the log gets just
        // the status and the error code.
        const QString description
            = QJsonDocument::fromJson(body).object().value(QLatin1String("error_description")).toString();
        log().warn(
            QStringLiteral("Error patching ott => openidc [%1] => %2").arg(status).arg(errorCodeOf(body)));
        emit_failure(QStringLiteral("Unable to initialize openid from ott grant: %1").arg(description));
    });
}

// Starts a refresh unless one is already being dealt with. The silent returns for a queued retry,
// a running refresh and a held refusal send no signal of their own: the caller is served by the
// token_ready that ends the earlier one. An invalid token, or one with neither an id token nor a
// registration, is answered at once.
void networkthread::refresh_token(std::shared_ptr<hauth::token> t, std::shared_ptr<hauth::registration> reg)
{
    // timerEvent empties the queue before it calls this method; otherwise its own retry would be
    // turned away here.
    if (!m_retryQueue.empty()) {
        log().trace(QStringLiteral("waiting to retry failed refresh"));
        return;
    }
    if (!t || !t->is_valid()) {
        log().warn(QStringLiteral("Invalid token for refresh"));
        emit token_ready(
            t ? t : std::make_shared<token>(), std::make_shared<error>(error::AuthenticationRequired));
        return;
    }
    if (!t->has_id_token() && (!reg || reg->client_id.isEmpty())) {
        log().trace(QStringLiteral("uninitialized token for refresh"));
        emit token_ready(std::make_shared<token>(), std::make_shared<error>(error::Uninitialized));
        return;
    }
    if (m_refreshing) {
        log().trace(QStringLiteral("waiting for existing refresh to complete"));
        return;
    }
    if (m_heldError) {
        log().trace(QStringLiteral("waiting for an earlier refresh before giving up"));
        return;
    }
    // Blocks further refreshes until refresh_reply or stop_waiting clears it for this attempt, so
    // in the normal course one refresh is awaited at a time.
    m_refreshing = true;
    Form form;
    // A token with an id token is renewed with the client of its configuration, an older one with
    // the client in reg, which the test above has shown to be present. The spelling of the grant
    // type differs between the two.
    if (t->has_id_token()) {
        const auto cfg = t->openidcfg;
        form << qMakePair(QStringLiteral("client_id"), cfg ? cfg->clientid : QString())
             << qMakePair(QStringLiteral("client_secret"), cfg ? cfg->clientsecret : QString())
             << qMakePair(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    } else {
        log().trace(QStringLiteral("Refreshing old hauth token %1").arg(t->describe_expiry()));
        log().trace(QStringLiteral("Reg %1").arg(reg->describe()));
        form << qMakePair(QStringLiteral("client_id"), reg->client_id)
             << qMakePair(QStringLiteral("client_secret"), reg->client_secret)
             << qMakePair(QStringLiteral("grant_type"), QStringLiteral("REFRESH_TOKEN"));
    }
    form << qMakePair(QStringLiteral("refresh_token"), t->refresh_token);
    QNetworkRequest request(t->token_endpoint(m_apiUrl));
    // A connection that never answers is not held for ever.
    while (int(m_attempts.size()) >= MaxOpenRefreshes) {
        // The copy keeps the attempt alive once it has left the list. It is forgotten first, so
        // that the loop gets shorter, and marked superseded before the abort, because abort runs
        // refresh_reply at once and the mark makes that return without effect.
        const Attempt oldest = m_attempts.front();
        forget_attempt(oldest);
        oldest->superseded = true;
        oldest->reply->abort();
    }
    auto attempt = std::make_shared<refresh_attempt>();
    attempt->old = t;
    attempt->reg = reg;
    m_attempts.push_back(attempt);
    attempt->reply = post_form(
        request, form,
        [this, attempt](int status, const QByteArray &body, QNetworkReply *reply) {
            refresh_reply(attempt, status, body, reply);
        },
        [this, attempt]() { refresh_late(attempt); });
    // Held weakly, so that the timer does not prolong the life of an attempt already answered.
    const std::weak_ptr<refresh_attempt> awaited = attempt;
    // Two limits apply to a refresh. This one ends the waiting and allows another attempt; the one
    // in post just marks the attempt late through refresh_late and leaves the connection open.
    QTimer::singleShot(m_timing.refresh_wait_ms, this, [this, awaited]() {
        if (const auto a = awaited.lock())
            stop_waiting(a);
    });
}

void networkthread::refresh_late(const Attempt &attempt)
{
    // Cutting it off would throw away the successor of a refresh token the
    // provider may already have spent.
    attempt->late = true;
    log().trace(QStringLiteral("refresh %1 past its time limit, still waiting for its answer")
                    .arg(hexId(attempt->reply)));
}

// Gives up waiting for an attempt without closing it. It stays in m_attempts, so refresh_reply can
// still accept its token, but it is no longer current and a new refresh may start.
void networkthread::stop_waiting(const Attempt &attempt)
{
    // Nothing to do if the attempt was answered, dropped or given up before the timer fired.
    if (!attempt->current || std::find(m_attempts.begin(), m_attempts.end(), attempt) == m_attempts.end())
        return;
    attempt->current = false;
    m_refreshing = false;
    log().warn(QStringLiteral("refresh unanswered after %1 ms, trying again; its answer is still taken")
                   .arg(m_timing.refresh_wait_ms));
    const auto e = std::make_shared<error>(error::timeout());
    if (m_retryMode)
        queue_refresh_retry(attempt->old, attempt->reg, e);
    else
        emit token_ready(std::make_shared<token>(), e);
}

void networkthread::forget_attempt(const Attempt &attempt)
{
    const auto it = std::find(m_attempts.begin(), m_attempts.end(), attempt);
    if (it != m_attempts.end())
        m_attempts.erase(it);
}

// Ends whatever other refresh work is open once a token has arrived. Call it before emitting that
// token: a slot that asks for a refresh right away must not be turned away by an old queue entry,
// refusal or flag.
void networkthread::settle_after_token()
{
    m_heldToken.reset();
    m_heldError.reset();
    m_retryQueue.clear();
    if (m_retryTimer != -1) {
        killTimer(m_retryTimer);
        m_retryTimer = -1;
    }
    m_refreshing = false;
    // The other open attempts sent a refresh token that is spent now.
    const std::vector<Attempt> others = m_attempts;
    // Emptied before the aborts, since each abort leads straight back into refresh_reply; the loop
    // walks the copy and the superseded mark makes those calls return at once.
    m_attempts.clear();
    for (const Attempt &other : others) {
        other->superseded = true;
        other->reply->abort();
    }
}

// Reports a refusal that was held back, but not while an attempt is still open that could bring a
// token. It may be called at any time; with nothing held it returns.
void networkthread::release_held_refusal()
{
    if (!m_heldError || !m_attempts.empty())
        return;
    // Taken out of the members before the emit, because refresh_token refuses to start while
    // m_heldError is set and a slot may call it.
    const auto t = m_heldToken;
    const auto e = m_heldError;
    m_heldToken.reset();
    m_heldError.reset();
    log().warn(QStringLiteral("no earlier refresh brought a token; the refusal stands"));
    emit token_ready(t, e);
}

// Decides what an answered refresh means. A valid token is taken from any attempt not superseded,
// current or not. Failures count for the current attempt: a refusal is held while older attempts
// are open and reported otherwise, and a timeout or broken connection is queued again in retry
// mode.
void networkthread::refresh_reply(
    const Attempt &attempt, int status, const QByteArray &body, QNetworkReply *reply)
{
    if (attempt->superseded)
        return;
    forget_attempt(attempt);
    const bool wasCurrent = attempt->current;
    if (wasCurrent)
        m_refreshing = false;
    const auto &old = attempt->old;
    const auto &reg = attempt->reg;
    auto t = std::make_shared<token>(body);
    // The reply does not bring the configuration along. Without this copy the next refresh would
    // send an empty client id and secret.
    if (old->has_id_token()) {
        t->identityobj = old->identityobj;
        t->openidcfg = old->openidcfg;
    }
    // The refreshed token still belongs to the same account.
    if (t->mUsername.isEmpty())
        t->mUsername = old->mUsername;
    const auto provider = reply_error(status, body, reply, *t);
    const auto net = reply->error();
    // Qt reports a 401 as AuthenticationRequiredError, so 401 and 400 both count as the provider's
    // refusal of the refresh token.
    const bool refused = net == QNetworkReply::AuthenticationRequiredError || status == 400;
    if (!refused && net == QNetworkReply::NoError && provider->ok() && t->is_valid()) {
        if (attempt->late || !wasCurrent)
            log().info(QStringLiteral("late refresh answer taken"));
        settle_after_token();
        m_retryAttempt = 0;
        emit token_ready(t, provider);
        return;
    }
    if (!wasCurrent) {
        // Another attempt is under way or was refused; this one leaves it be.
        release_held_refusal();
        return;
    }
    if (refused && !m_attempts.empty()) {
        // An earlier attempt may have spent the refresh token sent here and
        // still bring its successor: the refusal waits for it as long as a
        // refresh is awaited.
        log().warn(QStringLiteral("refresh refused while an earlier one may still answer; waiting for it"));
        // Example: attempt A goes unanswered past the wait, B is sent and gets a 400. If A then
        // brings a token, settle_after_token drops this refusal unseen; if A fails too,
        // release_held_refusal reports it; if A stays silent, the timer below ends the wait.
        m_heldToken = t;
        m_heldError = std::make_shared<error>(error::AuthenticationRequired);
        const std::weak_ptr<hauth::error> held = m_heldError;
        QTimer::singleShot(m_timing.refresh_wait_ms, this, [this, held]() {
            // The timer belongs to one particular refusal. If that has been released, and perhaps
            // another is held by now, it must leave the newer one alone.
            if (!m_heldError || held.lock() != m_heldError)
                return;
            const std::vector<Attempt> earlier = m_attempts;
            // With the list empty, release_held_refusal finds nothing left to wait for and reports
            // the refusal.
            m_attempts.clear();
            for (const Attempt &a : earlier) {
                a->superseded = true;
                a->reply->abort();
            }
            release_held_refusal();
        });
        return;
    }
    if (refused) {
        emit token_ready(t, std::make_shared<error>(error::AuthenticationRequired));
    } else if (net == QNetworkReply::NoError) {
        // The server answered but sent no usable token. Asking again would not help with that, so
        // it is reported and not queued.
        m_retryAttempt = 0;
        emit token_ready(t, provider);
    } else if (net == QNetworkReply::HostNotFoundError || net == QNetworkReply::ProxyNotFoundError) {
        // An unknown host or proxy is reported at once, even in retry mode.
        emit token_ready(t, std::make_shared<error>(reply->errorString()));
    } else if (!m_retryMode) {
        emit token_ready(t, provider);
    } else {
        if (net == QNetworkReply::OperationCanceledError)
            log().trace(QStringLiteral("Detected and counted timeout %1").arg(hexId(reply)));
        // The old token is queued, not the one parsed from the failed reply, because the retry
        // needs its refresh token.
        queue_refresh_retry(old, reg, provider);
    }
}

// Queues another try until the failures in a row reach MaxConsecutiveFailures; that one is
// reported with the old token and the count starts again. With a limit of 3, two failures would be
// queued and the third reported.
void networkthread::queue_refresh_retry(const std::shared_ptr<hauth::token> &t,
    const std::shared_ptr<hauth::registration> &reg, const std::shared_ptr<hauth::error> &e)
{
    ++m_failures;
    if (m_failures < MaxConsecutiveFailures) {
        log().trace(QStringLiteral("queing refresh (%3) retry o: %1 f: %2")
                        .arg(m_inFlight.size())
                        .arg(m_retryQueue.size())
                        .arg(e->is_timeout() ? QStringLiteral("timeout") : QStringLiteral("other")));
        // A timeout with nothing else open suggests that the connections themselves are stuck, so
        // the access manager is marked for replacement. After stop_waiting the unanswered request
        // is still in m_inFlight, and the manager is kept.
        if (m_inFlight.isEmpty() && e->is_timeout()) {
            log().warn(QStringLiteral("queued reset of auth nam"));
            m_resetAccess = true;
        }
        // Starting the timer before the entry is added does no harm, as timerEvent is delivered
        // from the event loop.
        start_retry_timer();
        emit retried();
        m_retryQueue.push_back(
            std::make_shared<QPair<std::shared_ptr<hauth::token>, std::shared_ptr<hauth::registration>>>(
                t, reg));
        return;
    }
    m_failures = 0;
    emit token_ready(t, e);
}

void networkthread::start_retry_timer()
{
    // A running timer is kept, and m_retryAttempt advances just when a new one starts, so several
    // failures during one wait do not lengthen the next.
    if (m_retryTimer != -1)
        return;
    const int delay = m_timing.retry_delay(m_retryAttempt++);
    log().trace(QStringLiteral("retry timer set to %1ms").arg(delay));
    m_retryTimer = startTimer(delay, Qt::CoarseTimer);
}

// Runs the queued refresh when its delay is over. Timers of other ids are ignored.
void networkthread::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_retryTimer || m_retryTimer == -1)
        return;
    if (!m_retryQueue.empty()) {
        // Replies of the old access object would be cut off with it, so it
        // is only replaced while nothing is in flight.
        if (m_resetAccess && m_inFlight.isEmpty()) {
            m_resetAccess = false;
            m_access = std::make_shared<HNetworkAccessManager>();
            log().warn(QStringLiteral("reset auth nam"));
        }
        // The newest entry is retried and the rest are dropped: one successful refresh serves them
        // too. The local copy keeps the token alive after the clear.
        const RetryEntry entry = m_retryQueue.back();
        m_retryQueue.clear();
        log().trace(QStringLiteral("retrying failed refresh"));
        if (m_refreshing) {
            log().warn(QStringLiteral("reset invalid state for value: isRefreshing"));
            m_refreshing = false;
        }
        refresh_token(entry->first, entry->second);
    }
    // Qt timers repeat, so it is stopped here unless the retry just started has queued a new
    // entry, which then waits for the next tick.
    if (m_retryQueue.empty()) {
        killTimer(m_retryTimer);
        m_retryTimer = -1;
    }
}

void networkthread::load_config(QString provider, config_load_callback callback)
{
    m_configs->load(m_access.get(), provider, std::move(callback), 0);
}

// Asks which brand and user the token belongs to and passes the token on unchanged. On failure
// both strings are empty and the Error tells why. The result goes to callback, not to token_ready.
void networkthread::get_user_info_for_patch(std::shared_ptr<hauth::token> t,
    std::function<void(std::shared_ptr<hauth::token>, QString, QString, Error)> callback)
{
    log().trace(QStringLiteral("getting userinfo prior to patch"));
    QNetworkRequest request = get_request(QUrl(m_apiUrl + QStringLiteral("/account/v1/customer")));
    t->authorize(request);
    QNetworkReply *reply = m_access->get(request);
    cap_reply(reply);
    connect(reply, &QNetworkReply::finished, this, [reply, t, callback]() {
        reply->deleteLater();
        const QByteArray body = read_capped(reply);
        if (succeeded(reply)) {
            const QJsonObject o = QJsonDocument::fromJson(body).object();
            callback(t, o.value(QLatin1String("brand_code")).toString(),
                o.value(QLatin1String("username")).toString(), Error());
            return;
        }
        // The text is logged with every retry: the body stays out of it.
        callback(t, QString(), QString(), Error(Error::UnkownError, refusal(httpStatus(reply), body, reply)));
    });
}

// First half of the upgrade of an older token: it is used to fetch an intermediate token, which
// exchange_one_time_token then trades for a new one. The user name becomes one segment of the
// path, so it is percent-encoded; a name like a/b would otherwise change the address. Failures end
// in token_ready.
void networkthread::patch_token(QString devicename, std::shared_ptr<hauth::token> t)
{
    const QUrl url(m_apiUrl
        + QStringLiteral("/rest/token/%1/createToken").arg(QString::fromLatin1(percentEncode(t->mUsername))));
    QNetworkRequest request = get_request(url);
    request.setRawHeader("Accept", "application/json");
    t->authorize(request);
    log().trace(QStringLiteral("path token: %1").arg(t->describe_expiry()));
    QNetworkReply *reply = m_access->get(request);
    cap_reply(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, devicename, t]() {
        reply->deleteLater();
        const int status = httpStatus(reply);
        const QByteArray body = read_capped(reply);
        if (!succeeded(reply)) {
            emit_failure(QStringLiteral("Unable to create_intermediate_token"));
            log().warn(QStringLiteral("Error creating intermediate token [%3] => [%1] => %2")
                           .arg(status)
                           .arg(refusal(status, body, reply))
                           .arg(url.toString(QUrl::RemoveQuery)));
            return;
        }
        log().trace(QStringLiteral("intermediate token created"));
        Hftp::xml::GuardedXmlReader xml(body, Hftp::xml::kMaxRecordBody);
        QString ott;
        // Reads to the end even after the element is found, so that a reply damaged further on is
        // refused by the check below. If authToken occurs more than once, the last one counts.
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("authToken"))
                ott = xml.readElementText(QXmlStreamReader::SkipChildElements);
        }
        if (xml.hasError()) {
            emit_failure(QStringLiteral("Unable to create_intermediate_token"));
            log().warn(QStringLiteral("Unreadable intermediate token reply: %1").arg(xml.errorString()));
            return;
        }
        exchange_one_time_token(devicename, t, ott);
    });
}

void networkthread::exchange_one_time_token(
    const QString &, std::shared_ptr<hauth::token> t, const QString &ott)
{
    // The configuration is needed for its token endpoint even when the token has one of its own,
    // so nothing is sent before it has loaded.
    load_config(m_brand, [this, t, ott](std::shared_ptr<hauth::openidcconfig> loaded, bool ok) {
        if (!ok) {
            emit_failure(QStringLiteral("Unable to do_patch. Could not load config"));
            return;
        }
        // A refreshed legacy token carries no configuration of its own; the
        // brand's, just loaded, names the same client.
        const auto cfg = t->openidcfg ? t->openidcfg : loaded;
        const Form form {
            { QStringLiteral("client_id"), cfg->clientid },
            { QStringLiteral("client_secret"), cfg->clientsecret },
            { QStringLiteral("grant_type"), QStringLiteral("password") },
            { QStringLiteral("username"), t->mUsername },
            { QStringLiteral("password"), ott },
            { QStringLiteral("scope"), QStringLiteral("offline_access openid") },
        };
        QNetworkRequest request { QUrl(tokenEndpointOf(loaded)) };
        post_form(request, form, [this, t, cfg](int status, const QByteArray &body, QNetworkReply *reply) {
            auto n = std::make_shared<token>(body);
            if (status == 200 && reply->error() == QNetworkReply::NoError && n->is_valid()) {
                // The new token has to carry what later calls read from it: openidcfg for the next
                // refresh, identityobj for logout. The user name falls back to the old token's,
                // since patch_token builds its address from it.
                n->openidcfg = cfg;
                n->identityobj = t->identityobj ? t->identityobj : cfg->ptr;
                n->registration = cfg->registration;
                if (n->mUsername.isEmpty())
                    n->mUsername = t->mUsername;
                log().trace(QStringLiteral("Patch completed hauth => openidc"));
                emit token_ready(n, std::make_shared<error>());
                return;
            }
            log().warn(QStringLiteral("Error patching hauth => openidc [%1] => %2")
                           .arg(status)
                           .arg(errorCodeOf(body)));
            emit_failure(QStringLiteral("Unable to do_patch"));
        });
    });
}

// Reports to callback and leaves token_ready out of it, so a failed rename does not look like a
// lost sign-in. Success is status 200 and nothing else.
void networkthread::set_session_name(
    std::shared_ptr<hauth::token> t, QString device_name, std::function<void(Error)> callback)
{
    QNetworkRequest request { QUrl(m_accountApiUrl + QStringLiteral("/usersessions/v1/sessions")) };
    t->authorize(request);
    post_json(request, QJsonObject { { QStringLiteral("device_name"), device_name } },
        [callback](int status, const QByteArray &, QNetworkReply *reply) {
            if (status == 200)
                callback(Error());
            else
                callback(Error(Error::UnkownError, reply->errorString()));
        });
}

// Ends the session at the provider if there is one to end. Without an id token or endpoint,
// callback runs before this method returns; otherwise it runs when the reply finishes, whatever
// the status, so a failed logout does not hold the caller up. t must not be null.
void networkthread::logout(std::shared_ptr<hauth::token> t, std::function<void()> callback)
{
    log().trace(t->describe_expiry());
    const QString endpoint = t->identityobj ? t->identityobj->end_session_endpoint : QString();
    if (t->identityobj)
        log().trace(QStringLiteral("%1 => %2").arg(QLatin1String(Q_FUNC_INFO), endpoint));
    if (!t->has_id_token() || endpoint.isEmpty()) {
        callback();
        return;
    }
    QNetworkRequest request { QUrl(endpoint) };
    t->authorize(request);
    const Form form {
        { QStringLiteral("client_id"), t->openidcfg ? t->openidcfg->clientid : QString() },
        { QStringLiteral("refresh_token"), t->refresh_token },
    };
    post_form(request, form, [callback](int, const QByteArray &, QNetworkReply *) { callback(); });
}

} // namespace hauth
