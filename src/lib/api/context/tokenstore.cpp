/*
 * Collects token requests from any thread and serves them in batches on the store's own thread.
 * request() files the caller in m_waiting and posts push(), which moves the waiting entries to
 * m_inFlight and, if nothing was in flight, asks the sign-in source. tokenArrived() then sends the
 * GET, and finished() hands out the result and calls push() again. A timer also calls push() and
 * aborts a reply past its deadline. m_mutex guards both tables and is released before callbacks
 * run, so that they may make new requests.
 */
#include "tokenstore.h"

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "hnetworkaccessmanager.h"
#include "legacytoken.h"
#include "logger.h"
#include "requestsettings.h"
#include "timeutils.h"
#include "tokensource.h"

#include <QNetworkReply>
#include <QTimerEvent>
#include <QXmlStreamReader>

namespace {

const hlog::Logger &tstore()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("TStore"));
    return log;
}

QMutex &instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

TokenStore *&instancePointer()
{
    static TokenStore *store = nullptr;
    return store;
}

// Root of the api service, or the "default" root when the api entry is missing or empty.
QString apiHost()
{
    const Hftp::ServerRoots roots = Hftp::server_roots();
    const QString api = roots.value(QStringLiteral("api")).value(QStringLiteral("api"));
    return api.isEmpty() ? roots.value(QStringLiteral("default")).value(QStringLiteral("default")) : api;
}

} // namespace

TokenStore *TokenStore::create(UserNameSource userName)
{
    QMutexLocker lock(&instanceMutex());
    if (!instancePointer()) {
        instancePointer() = new TokenStore(std::move(userName));
        // The share requests reach the store through this hook.
        Hftp::legacytoken::set_fetch([](int key, Hftp::legacytoken::Done done) {
            // Looked up at each call rather than captured, so a request made after the store was
            // deleted is answered with NotSetup.
            TokenStore *store = TokenStore::instance();
            if (!store) {
                done(QString(), Error(Error::NotSetup, QStringLiteral("No legacy token store")));
                return;
            }
            store->request(key, [done](HToken token, Error error) { done(token.token, error); });
        });
    }
    return instancePointer();
}

TokenStore *TokenStore::instance()
{
    QMutexLocker lock(&instanceMutex());
    return instancePointer();
}

TokenStore::TokenStore(UserNameSource userName)
    : TokenStore(std::move(userName), Timing())
{
}

TokenStore::TokenStore(UserNameSource userName, Timing timing, QObject *parent)
    : QObject(parent)
    , m_source(Hftp::make_token_source())
    , m_userName(std::move(userName))
    , m_timing(std::move(timing))
    , m_network(std::make_shared<HNetworkAccessManager>())
{
    qRegisterMetaType<HToken>("HToken");
    // At least 1 ms: a 0 ms timer would fire on each pass of the event loop, and Qt refuses
    // negative intervals.
    m_timer = startTimer(qMax(1, m_timing.tickMs), Qt::CoarseTimer);
}

TokenStore::~TokenStore()
{
    {
        QMutexLocker lock(&instanceMutex());
        // Stores built directly through a constructor are not registered, and destroying one must
        // leave the registered store in place.
        if (instancePointer() == this)
            instancePointer() = nullptr;
    }
    if (m_reply) {
        // abort() emits finished(), so the slot is disconnected first; otherwise it would run
        // callbacks, and perhaps start another exchange, during destruction.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

qint64 TokenStore::now() const
{
    return m_timing.now ? m_timing.now() : currentTimeMs();
}

// True from the moment push() takes a batch, so also while the sign-in token is awaited and no
// reply exists yet.
bool TokenStore::exchanging() const
{
    QMutexLocker lock(&m_mutex);
    return !m_inFlight.isEmpty();
}

void TokenStore::request(int key, Callback callback)
{
    QMutexLocker lock(&m_mutex);
    if (m_waiting.contains(key)) {
        tstore().warn(QStringLiteral("Duplicate token request : %1").arg(key, 8, 16, QLatin1Char('0')));
        lock.unlock();
        // Answered, so that no caller waits for ever.
        if (callback)
            callback(HToken(), Error(Error::AlreadyStarted, QStringLiteral("Duplicate token request")));
        return;
    }
    auto entry = std::make_shared<Request>();
    entry->callback = std::move(callback);
    m_waiting.insert(key, entry);
    lock.unlock();
    // Queued, so that push() runs in the store's thread whichever thread called. A burst of
    // requests lands in one batch: the first push() takes them together and the later ones find
    // the table empty.
    QMetaObject::invokeMethod(this, &TokenStore::push, Qt::QueuedConnection);
}

void TokenStore::push()
{
    QMutexLocker lock(&m_mutex);
    if (m_waiting.isEmpty())
        return;
    // Must be read before the merge, which fills m_inFlight. With keys 1 and 2 in flight and key 3
    // waiting, key 3 joins them: three receivers, no second GET.
    const bool idle = m_inFlight.isEmpty();
    for (auto it = m_waiting.constBegin(); it != m_waiting.constEnd(); ++it)
        m_inFlight.insert(it.key(), it.value());
    m_waiting.clear();
    if (!idle)
        return;
    m_awaitingToken = true;
    // A source that answers at once would enter tokenArrived(), which locks the same mutex, so the
    // lock is given up before asking.
    lock.unlock();
    QPointer<TokenStore> self(this);
    m_source->get([self](const QString &accessToken, const Error &error) {
        if (self)
            self->tokenArrived(accessToken, error);
    });
}

// Second step of an exchange. Each failure path takes the whole in-flight table, unlocks and
// answers it with the error; entries left in the table would make push() see a running exchange
// and start no new one.
void TokenStore::tokenArrived(const QString &accessToken, const Error &error)
{
    QMutexLocker lock(&m_mutex);
    m_awaitingToken = false;
    if (error.code() != Error::NoError || accessToken.isEmpty()) {
        const QString text
            = error.code() != Error::NoError ? error.message() : QStringLiteral("Empty sign-in token");
        tstore().warn(QStringLiteral("Error getting token : %1").arg(text));
        const Table failed = std::exchange(m_inFlight, Table());
        lock.unlock();
        answer(failed, HToken(), Error(Error::UnkownError, text));
        return;
    }
    // Called with m_mutex held, so the name source must not call request() or exchanging(), which
    // lock it again.
    const QString user = m_userName ? m_userName() : QString();
    if (user.isEmpty()) {
        const Table failed = std::exchange(m_inFlight, Table());
        lock.unlock();
        answer(failed, HToken(), Error(Error::UnkownError, QStringLiteral("No username detected")));
        return;
    }
    // The name is one path segment: a "/" or ".." in it must not change the resource.
    const QUrl url(apiHost()
        + QStringLiteral("/rest/token/%1/createToken")
              .arg(QString::fromLatin1(QUrl::toPercentEncoding(user))));
    // Checked before the access token is put in a header, so a host that isServiceUrl() does not
    // accept gets no request at all.
    if (!url.isValid() || !Hftp::isServiceUrl(url)) {
        const Table failed = std::exchange(m_inFlight, Table());
        lock.unlock();
        answer(failed, HToken(),
            Error(Error::NotSetup, QStringLiteral("No service host for the token request")));
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("User-Agent", Hftp::user_agent_bytes());
    QNetworkReply *reply = m_network->get(request);
    if (!reply) {
        const Table failed = std::exchange(m_inFlight, Table());
        lock.unlock();
        answer(failed, HToken(), Error(Error::UnkownError, QStringLiteral("Unable to start http request")));
        return;
    }
    m_reply = reply;
    m_aborted = false;
    // Counts from the GET, not from the wait for the sign-in token. With the default 10000 ms, a
    // GET sent at 5000 is aborted by the first tick after 15000.
    m_deadline = now() + m_timing.deadlineMs;
    connect(reply, &QNetworkReply::finished, this, &TokenStore::finished);
    tstore().debug(QStringLiteral("Getting token for %1 receivers").arg(m_inFlight.size()));
}

void TokenStore::finished()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    QMutexLocker lock(&m_mutex);
    if (reply == m_reply)
        m_reply = nullptr;
    m_aborted = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Error error;
    // Both conditions are needed: a transfer that breaks off after the headers has status 200 and
    // still a network error.
    if (status == 200 && reply->error() == QNetworkReply::NoError) {
        Hftp::xml::GuardedXmlReader xml(reply->readAll(), Hftp::xml::kMaxRecordBody);
        const HToken token = HToken::fromXml(xml);
        // A page that is not the token reply is a failure, never a token.
        if (!token.valid)
            error = Error(Error::XmlError, QStringLiteral("Invalid token reply: %1").arg(xml.errorString()));
        else if (token.token.isEmpty())
            error = Error(Error::XmlError, QStringLiteral("Token reply without a token"));
        if (error.code() == Error::NoError)
            m_last = token;
    } else {
        // Qt's error text can quote the request URL, whose path holds the user name, so it passes
        // through redactUrl() before it is logged and handed out.
        error = Error(Error::UnkownError, Hftp::redactUrl(reply->errorString(), reply->url()));
    }
    if (error.code() != Error::NoError)
        tstore().warn(QStringLiteral("Token request failed [%1] : %2").arg(status).arg(error.message()));
    // Emptied before the callbacks run, so a request() made inside one waits for a new exchange
    // instead of joining this finished one.
    const Table done = std::exchange(m_inFlight, Table());
    const HToken token = m_last;
    lock.unlock();
    reply->deleteLater();
    answer(done, token, error);
    // Requests that came in meanwhile start the next exchange.
    push();
}

// Expects m_mutex to be released and works on a table already taken out of the store, so callbacks
// cannot change it while it is walked.
void TokenStore::answer(const Table &requests, const HToken &token, const Error &error)
{
    for (const auto &entry : requests) {
        if (entry && entry->callback)
            entry->callback(token, error);
    }
}

void TokenStore::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer) {
        QObject::timerEvent(event);
        return;
    }
    push();
    // abort() can run finished() at once, and that slot locks m_mutex; the reply is therefore only
    // noted under the lock and aborted after it. m_aborted keeps later ticks from aborting the
    // same reply again.
    QPointer<QNetworkReply> toAbort;
    {
        QMutexLocker lock(&m_mutex);
        if (m_reply && !m_aborted && now() > m_deadline) {
            m_aborted = true;
            toAbort = m_reply;
        }
    }
    if (toAbort) {
        tstore().warn(QStringLiteral("Token request took too long, aborting"));
        toAbort->abort();
    }
}
