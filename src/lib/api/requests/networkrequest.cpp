/*
 * Carries an HTTP request from the sign-in token to a queued finished() signal, over either a
 * QNetworkReply or a curl transfer. A subclass builds a request and hands it to a sender; once the
 * token is there, tokenArrived() sends it. networkFinished() or transferFinished() then maps the
 * result to an Error, gives a good body to parseData(), calls afterReply() and logs. Only after
 * the reply or transfer is let go does replyReleased() choose between finishing and another
 * attempt. m_error and the flags for aborted, cancelled and timed out link these steps, so their
 * order matters.
 */
#include "networkrequest.h"

#include "curltransfers.h"
#include "disablednetworkreply.h"
#include "downloadthrottle.h"
#include "hftpxml.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "requestsettings.h"
#include "textutils.h"
#include "tokensource.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDebug>
#include <QIODevice>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTimer>

namespace Hftp {

namespace {

const hlog::Logger &hftpr()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HFTPR"));
    return log;
}

// Process-wide source of request ids, starting at 1. The atomic step in the constructor keeps
// requests created on different threads from getting the same id, which the throttle needs to tell
// them apart.
QAtomicInt &requestCounter()
{
    static QAtomicInt counter(1);
    return counter;
}

// Length of one timeout second, 1000 ms unless setSecondLength() changes it. The tick interval and
// silentSeconds() both use it: at 10 ms, a timeout of 330 runs out after about 3.3 real seconds of
// silence.
QAtomicInt &secondMs()
{
    static QAtomicInt ms(1000);
    return ms;
}

// Queued signal arguments need these types registered by name. The static initialiser does it once
// per process, however many requests are created.
void registerReplyMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<QList<QSslError>>("QList<QSslError>");
        qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
        return true;
    }();
    Q_UNUSED(registered)
}

// A fresh 12-digit request number for the X-ID header.
QString makeXId()
{
    // The remainder lies between 0 and 899999999999, so the sum runs from 100000000000 to
    // 999999999999 and has twelve digits without padding.
    return QString::number(
        Q_UINT64_C(100000000000) + QRandomGenerator::global()->generate64() % Q_UINT64_C(900000000000));
}

// Nothing of a request, its headers included, travels in the clear to another machine.
Error refusePlainHttp(const QUrl &url)
{
    if (isPermittedScheme(url))
        return Error();
    return Error(Error::InvalidRequest,
        QStringLiteral("Refused to send a request in the clear to %1").arg(logUrl(url)));
}

// Chunk bounds of a transfer: small while throttled so grants stay fine-grained.
constexpr int ThrottledChunk = 4096;
constexpr int TransferChunk = 512 * 1024;
// Granted ahead while the limit is off, topped up with each progress notice,
// so a fast transfer never pauses to wait for its owner's thread: with 64 MiB,
// half a grant lasted less than two notices at the digest's rate.
constexpr qint64 UnlimitedGrant = 256 << 20;

} // namespace

// With readMode 2, readyRead() passes content to addData() as it arrives and only the unread rest
// reaches parseData(); with another value parseData() gets the whole body. throttle may be null,
// and then no grants are asked for.
NetworkRequest::NetworkRequest(const ServerPath &target, HNetworkAccessManager *access, QObject *parent,
    int readMode, DownloadThrottle *throttle)
    : QObject(parent)
    , m_tokenSource(make_token_source())
    , m_readMode(readMode)
    , m_requestId(requestCounter().fetchAndAddOrdered(1))
    , m_throttle(throttle)
    , m_access(access)
    , m_target(target)
{
    registerReplyMetaTypes();
}

NetworkRequest::~NetworkRequest()
{
    // Its notices are dropped with this object; the thread lets go of it.
    if (m_relay)
        m_relay->cut();
    if (m_transfer)
        CurlTransfers::instance().cancel(m_transfer);
    // Disconnected first, so that nothing the reply still emits reaches a half-destroyed object.
    // deleteLater() also holds when this runs inside one of the reply's own signals.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
}

QHash<QString, QString> NetworkRequest::metadata() const
{
    return {};
}

QString NetworkRequest::extraText() const
{
    return QString();
}

QByteArray NetworkRequest::data() const
{
    return QByteArray();
}

QString NetworkRequest::username() const
{
    return m_tokenSource ? m_tokenSource->username() : QString();
}

void NetworkRequest::setSecondLength(int milliseconds)
{
    // At least 1, because silentSeconds() divides by this value.
    secondMs().storeRelaxed(qMax(1, milliseconds));
}

int NetworkRequest::secondLength()
{
    return secondMs().loadRelaxed();
}

// Sets how long the request may stay silent. Zero or a negative value leaves an earlier limit in
// place, and a second call changes the limit but keeps the running timer. The clock itself is
// m_activity, which starts with the send and restarts with touch() and each progress notice.
void NetworkRequest::setTimeout(int seconds)
{
    if (seconds <= 0)
        return;
    m_timeout = seconds;
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(secondLength());
        connect(m_timer, &QTimer::timeout, this, &NetworkRequest::timeoutTick);
        m_timer->start();
    }
}

void NetworkRequest::touch()
{
    m_activity.start();
}

void NetworkRequest::setError(const Error &error)
{
    m_error = error;
}

void NetworkRequest::setServiceError(const ErrorReply &reply, const QString &url)
{
    m_errorReply = reply;
    m_error = Error(Error::HfsError,
        QStringLiteral("[%1 : %2]%3 : %4  %5")
            .arg(reply.code)
            .arg(reply.hostname, reply.reason, reply.message, url));
}

void NetworkRequest::setErrorCode(int code)
{
    m_error = Error(static_cast<Error::ErrorType>(code), QString());
}

// Goes through the event loop, so listeners run after the calling step has returned. m_finished
// lets only the first call through, and with this object as context the queued call is dropped if
// the object is destroyed first.
void NetworkRequest::finish()
{
    if (m_finished) {
        qWarning("Hftp::NetworkRequest::finish() double finish : %d", m_requestId);
        return;
    }
    m_finished = true;
    QMetaObject::invokeMethod(
        this, [this, requestId = m_requestId] { finished(requestId); }, Qt::QueuedConnection);
}

void NetworkRequest::abort()
{
    if (m_cancelled) {
        qDebug() << "DUPLICATE ABORT WARNING AWARNING" << m_requestId;
        return;
    }
    // Kept across attempts: a cancelled task never sends again, also when the
    // abort falls between a failed reply and its retry.
    m_cancelled = true;
    m_aborted = true;
    hftpr().trace(QStringLiteral("Aborted %1").arg(description()));
    // A live reply or transfer reports back through its usual end, where m_aborted turns the
    // outcome into Cancelled. A request waiting for its token has nothing running, so it is
    // finished here. Between a failed reply and replyReleased() no branch applies, and m_cancelled
    // alone stops the retry.
    if (m_reply && m_reply->isRunning()) {
        m_reply->abort();
    } else if (m_transfer) {
        CurlTransfers::instance().cancel(m_transfer);
    } else if (m_awaitingToken) {
        // Never send a request its owner has given up on: it may change data on the service.
        m_awaitingToken = false;
        m_pendingTransfer.reset();
        setErrorCode(Error::Cancelled);
        // The callback is taken out of the member before the call, so it cannot run a second time.
        if (m_pendingDone)
            std::exchange(m_pendingDone, nullptr)(m_error);
        finish();
    }
}

// Ends the current attempt only: m_cancelled stays as it is and prepareRetry() clears m_aborted.
// After a timeout the outcome is Timeout, which may be retried; otherwise it is Cancelled, which
// replyReleased() treats as final.
void NetworkRequest::stopReply()
{
    m_aborted = true;
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
    else if (m_transfer)
        CurlTransfers::instance().cancel(m_transfer);
}

void NetworkRequest::afterReply() { }

void NetworkRequest::addData(QByteArray data)
{
    Q_UNUSED(data)
}

// A limit below 1 rules out retries. prepareRetry() raises m_attempts, so with a limit of 2
// another attempt is allowed while the count is at most 2 and refused at 3.
bool NetworkRequest::retry()
{
    return m_retryLimit >= 1 && m_attempts <= m_retryLimit;
}

// Clears what belongs to one attempt and sends nothing itself. m_finishedSeen has to be reset, or
// the end of the next attempt would be ignored as a duplicate. m_cancelled is left alone on
// purpose of abort(), and m_finished is not yet set on this path.
void NetworkRequest::prepareRetry()
{
    m_error = Error();
    m_errorReply = ErrorReply();
    ++m_attempts;
    m_sent = false;
    m_finishedSeen = false;
    m_aborted = false;
    m_timedOut = false;
    hftpr().trace(QStringLiteral("Retrying %1").arg(description()));
}

void NetworkRequest::onIdle() { }

void NetworkRequest::transferProgress(const CurlTransfer &transfer)
{
    Q_UNUSED(transfer)
}

QNetworkRequest NetworkRequest::buildRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", user_agent_bytes());
    request.setRawHeader("x-hftp-version", "2.4");
    const QString device = m_target.deviceName();
    // An empty device name or "Harvo" is replaced by this machine's own device_name(). Base64
    // keeps names with non-ASCII letters within what a header can carry; "PC" is sent as "UEM=".
    const QByteArray deviceBytes
        = (device.isEmpty() || device == QLatin1String("Harvo")) ? device_name() : device.toUtf8();
    request.setRawHeader("X-Hfs-DeviceName-Base64", deviceBytes.toBase64());
    // Kept in the member as well, so logReply() can print the same number that went out in the
    // header.
    m_xId = makeXId();
    request.setRawHeader("X-ID", m_xId.toLatin1());
    return request;
}

QNetworkRequest NetworkRequest::makeRequest(
    const QString &path, const QHash<QString, QString> &query, bool hfsPrefix)
{
    return buildRequest(buildUrl(path, query, hfsPrefix));
}

Error NetworkRequest::getWithToken(const QNetworkRequest &request)
{
    return sendWithToken(Method::Get, request, QByteArray(), nullptr, nullptr);
}

Error NetworkRequest::postFormWithToken(const QNetworkRequest &request, const QByteArray &body)
{
    QNetworkRequest r(request);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return sendWithToken(Method::PostBody, r, body, nullptr, nullptr);
}

Error NetworkRequest::postDataWithToken(
    const QNetworkRequest &request, const QString &contentType, const QByteArray &body)
{
    QNetworkRequest r(request);
    r.setHeader(QNetworkRequest::ContentTypeHeader, contentType.toLatin1());
    return sendWithToken(Method::PostBody, r, body, nullptr, nullptr);
}

// done hears whether the send got under way, not how the upload ended. It is not called when the
// request is refused up front, as that error is the return value. source is first used when the
// token arrives; if m_pendingSource is null by then, the send fails.
Error NetworkRequest::postDeviceWithToken(
    const QNetworkRequest &request, QIODevice *source, std::function<void(Error)> done)
{
    QNetworkRequest r(request);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    return sendWithToken(Method::PostDevice, r, QByteArray(), source, std::move(done));
}

Error NetworkRequest::sendWithToken(Method method, QNetworkRequest request, const QByteArray &body,
    QIODevice *source, std::function<void(Error)> done)
{
    // A refusal is returned at once and no finished() follows it. Once the token has been asked
    // for, failures are reported through finish() instead.
    const Error refused = refusePlainHttp(request.url());
    if (refused.code() != Error::NoError) {
        setError(refused);
        return lastError();
    }
    m_request = request;
    m_pendingMethod = method;
    m_pendingBody = body;
    m_pendingSource = source;
    m_pendingDone = std::move(done);
    // Set before the token is asked for, because tokenArrived() ignores a token while this is
    // false, even one delivered from within get().
    m_awaitingToken = true;
    // The token may arrive after this object is gone; the guarded pointer then makes the callback
    // do nothing.
    QPointer<NetworkRequest> self(this);
    m_tokenSource->get([self](const QString &token, const Error &tokenError) {
        if (self)
            self->tokenArrived(token, tokenError);
    });
    return Error();
}

HNetworkAccessManager *NetworkRequest::accessManager() const
{
    return m_access.data();
}

void NetworkRequest::tokenArrived(const QString &token, const Error &tokenError)
{
    // False after abort() has already finished the request, so a late token must not send it.
    if (!m_awaitingToken)
        return;
    m_awaitingToken = false;
    auto done = std::exchange(m_pendingDone, nullptr);
    // An empty token counts as a failure even when the source reports no error.
    if (tokenError.code() != Error::NoError || token.isEmpty()) {
        const QString text = tokenError.code() != Error::NoError ? tokenError.message()
                                                                 : QStringLiteral("Empty sign-in token");
        hftpr().trace(QStringLiteral("Error getting token : %1").arg(text));
        setError(Error(Error::UnkownError, text));
        if (done)
            done(m_error);
        finish();
        return;
    }
    QNetworkRequest request = m_request;
    // A request to another host is still sent, but without the Authorization header.
    if (isServiceUrl(request.url()))
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    else
        hftpr().debug(QStringLiteral("Not sending the sign-in token to %1").arg(logUrl(request.url())));
    // The caller hears how the send went; a send that failed ends the request.
    const auto report = [this, &done](const Error &sent) {
        if (done)
            done(sent);
        if (sent.code() != Error::NoError) {
            setError(sent);
            finish();
        }
    };
    if (m_pendingMethod == Method::Transfer) {
        report(sendTransfer(request));
        return;
    }

    QNetworkReply *reply = nullptr;
    // Without an access manager reply stays null, which Send() turns into an error and report()
    // into the end of the request.
    if (m_access) {
        switch (m_pendingMethod) {
        case Method::Get:
            // With a rate limit on, a small read buffer makes Qt stop taking data from the socket
            // once it is full, so slow reads here slow the download itself.
            reply = m_access->get(request);
            if (reply && m_readMode == 2 && m_throttle && m_throttle->rate() != 0)
                reply->setReadBufferSize(4096);
            break;
        case Method::PostBody:
            reply = m_access->post(request, m_pendingBody);
            break;
        case Method::PostDevice:
            reply = m_pendingSource ? m_access->post_device(request, m_pendingSource.data()) : nullptr;
            break;
        case Method::Transfer: // sent above
            break;
        }
    }
    m_pendingBody.clear();
    if (reply && shouldLogRequest(request)) {
        hftpr().debug(
            QStringLiteral("%1 [%2] %3")
                .arg(m_pendingMethod == Method::Get ? QStringLiteral("GET ") : QStringLiteral("POST"))
                .arg(m_requestId)
                .arg(logUrl(reply->url())));
    }
    report(Send(reply));
}

Error NetworkRequest::getTransferWithToken(
    const QNetworkRequest &request, std::shared_ptr<CurlTransfer> transfer)
{
    const Error refused = refusePlainHttp(request.url());
    if (refused.code() != Error::NoError) {
        setError(refused);
        return lastError();
    }
    // Parked in a member until the token arrives, since sendWithToken() has no parameter for it.
    // sendTransfer() takes it out again, and abort() drops it while the token is awaited.
    m_pendingTransfer = std::move(transfer);
    return sendWithToken(Method::Transfer, request, QByteArray(), nullptr, nullptr);
}

Error NetworkRequest::sendTransfer(const QNetworkRequest &request)
{
    std::shared_ptr<CurlTransfer> transfer = std::exchange(m_pendingTransfer, nullptr);
    if (!transfer || !m_access) {
        setError(Error(Error::UnkownError, QStringLiteral("Unable to start http request")));
        return lastError();
    }
    // One attempt owns either a reply or a transfer. Both are cleared before replyReleased() runs,
    // so a retry passes this check.
    if (m_reply || m_transfer) {
        setError(Error(Error::UnkownError,
            QStringLiteral("Double Send(QNetworkReply*) detected for %1").arg(logUrl(request.url()))));
        return lastError();
    }
    const QUrl url = request.url();
    CurlTransfers::describe(*transfer, request);
    transfer->maxCollectedBytes = xml::kMaxRecordBody;
    // Error pages are kept for the outcome, never handed on as content.
    auto inner = std::move(transfer->onResponse);
    // Only statuses 200, 201 and 206 reach the owner's callback; for another one, such as 404, the
    // body is collected for mapOutcome(). Without a callback, a good body is accepted.
    transfer->onResponse = [inner](int status, const CurlTransfer::Headers &headers) {
        if (status != 200 && status != 201 && status != 206)
            return CurlTransfer::BodyMode::Collect;
        return inner ? inner(status, headers) : CurlTransfer::BodyMode::Accept;
    };
    if (m_throttle) {
        transfer->throttled = true;
        const bool limited = m_throttle->rate() != 0;
        transfer->bufferSize = limited ? ThrottledChunk : TransferChunk;
        // The first grant asks for 4096 bytes under a limit and for 256 MiB without one. A
        // negative answer is stored as 0, so the transfer does not start in debt.
        transfer->allowance
            = qMax<qint64>(0, m_throttle->grant(m_requestId, limited ? ThrottledChunk : UnlimitedGrant));
        connect(m_throttle, &DownloadThrottle::starvedDownloadsGogo, this, &NetworkRequest::grantTransfer);
        connect(m_throttle, &DownloadThrottle::otherDownloadsGogo, this, &NetworkRequest::grantTransfer);
    } else {
        transfer->bufferSize = TransferChunk;
    }
    if (!m_relay)
        m_relay = std::make_shared<CurlRelay>(this);
    // The notice goes through the relay, which the destructor cuts, so a late one does not touch a
    // deleted request. The key names the transfer it belongs to, which lets transferNotice()
    // ignore one left over from an earlier attempt.
    const CurlTransfer *key = transfer.get();
    transfer->notify = [relay = m_relay, self = this, key](CurlTransfer::Notice notice) {
        relay->post([self, key, notice] { self->transferNotice(key, int(notice)); });
    };
    if (shouldLogRequest(request))
        hftpr().debug(QStringLiteral("GET  [%1] %2").arg(m_requestId).arg(logUrl(url)));
    m_sent = true;
    m_activity.start();
    m_sendClock.start();
    m_errorBody.clear();
    // Stored before submit() and before the refusal notice below, because transferNotice() drops
    // notices about a transfer that is not the current one.
    m_transfer = transfer;
    if (HNetworkAccessManager::network_disabled()) {
        // Refused like the access layer refuses: the outcome comes queued.
        transfer->refused = true;
        transfer->errorText = QStringLiteral("Network access is disabled.");
        transfer->notify(CurlTransfer::Notice::Done);
        return Error();
    }
    CurlTransfers::instance().submit(transfer);
    return Error();
}

void NetworkRequest::transferNotice(const CurlTransfer *transfer, int notice)
{
    if (!m_transfer || m_transfer.get() != transfer)
        return;
    switch (CurlTransfer::Notice(notice)) {
    case CurlTransfer::Notice::Progress:
        m_activity.start();
        topUpTransfer();
        transferProgress(*m_transfer);
        break;
    case CurlTransfer::Notice::Starved:
        grantTransfer();
        break;
    case CurlTransfer::Notice::Done:
        transferFinished();
        break;
    }
}

void NetworkRequest::topUpTransfer()
{
    if (!m_transfer || !m_throttle || !m_transfer->throttled)
        return;
    CurlTransfer &transfer = *m_transfer;
    const qint64 have = transfer.allowance.load();
    // Tops up to 256 MiB once less than half is left: with 100 MiB remaining it asks for 156 MiB,
    // with 200 MiB for nothing.
    if (m_throttle->rate() == 0) {
        if (have < UnlimitedGrant / 2) {
            const qint64 granted = m_throttle->grant(m_requestId, UnlimitedGrant - have);
            if (granted > 0)
                transfer.allowance += granted;
        }
    } else if (have > qint64(transfer.bufferSize)) {
        // A limit came on: what was granted ahead without one is taken back.
        transfer.allowance -= have - qint64(transfer.bufferSize);
    }
}

void NetworkRequest::grantTransfer()
{
    // The throttle's signals reach every connected request, also those that are still running, so
    // only a transfer marked as starved goes on from here.
    if (!m_transfer || !m_transfer->starved.load())
        return;
    CurlTransfer &transfer = *m_transfer;
    qint64 granted = UnlimitedGrant;
    if (m_throttle) {
        // Under a limit this asks for one buffer plus any debt: with a buffer of 4096 and an
        // allowance of -1000 it wants 5096 bytes. The lower bound keeps the request at 1 byte or
        // more.
        const qint64 wanted = m_throttle->rate() == 0
            ? UnlimitedGrant
            : qMax<qint64>(1, qint64(qMax(transfer.bufferSize, 1)) - transfer.allowance.load());
        granted = m_throttle->grant(m_requestId, wanted);
        // Nothing was granted, so the transfer stays starved and registers with the throttle; a
        // later signal from it leads back here.
        if (granted <= 0) {
            m_throttle->registerStarved(m_requestId);
            return;
        }
    }
    // What a taken chunk went past the allowance is paid off first.
    if ((transfer.allowance += granted) <= 0)
        return;
    // Cleared before resume(), so that a transfer which runs dry again at once can set the flag
    // without having it wiped here.
    transfer.starved.store(false);
    CurlTransfers::instance().resume(m_transfer);
}

void NetworkRequest::transferFinished()
{
    if (m_finishedSeen)
        return;
    m_finishedSeen = true;
    // This copy keeps the transfer alive after m_transfer is reset below.
    const std::shared_ptr<CurlTransfer> transfer = m_transfer;
    // Names and values are both put in lower case, so lookups need lower-case names and values
    // have lost their original case.
    for (const auto &pair : qAsConst(transfer->replyHeaders))
        m_replyHeaders.insert(
            QString::fromLatin1(pair.first).toLower(), QString::fromUtf8(pair.second).toLower());
    m_httpStatus = transfer->status;
    // The request's own reasons to stop (a refused body) end it like stopReply.
    if (transfer->stoppedByOwner)
        m_aborted = true;

    TransferOutcome outcome;
    outcome.status = transfer->status;
    outcome.error = transfer->headerOverflow
        ? QNetworkReply::ProtocolFailure
        : CurlTransfers::networkError(transfer->curlCode, transfer->cancelled);
    outcome.errorText = transfer->errorText;
    outcome.url = m_request.url();
    outcome.chainRejected = transfer->chainRejected;
    outcome.refused = transfer->refused;
    if (!outcome.chainRejected.isEmpty()) {
        HNetworkAccessManager::note_untrusted_chain();
        hftpr().warn(QStringLiteral("Untrusted certificate chain for %1: %2")
                         .arg(transfer->host, outcome.chainRejected));
    }
    // Parsing comes first, then afterReply(), which also runs for failed outcomes. Both may set
    // m_error, and logReply() and replyReleased() read it afterwards.
    mapOutcome(outcome, transfer->collected);
    afterReply();
    if (m_throttle) {
        // Bytes taken past the grants still count against the limit.
        if (transfer->allowance.load() < 0)
            m_throttle->charge(-transfer->allowance.load());
        m_throttle->finishRequest(m_requestId);
        disconnect(m_throttle, nullptr, this, nullptr);
    }
    logReply(outcome);
    // Released before replyReleased() is queued, since a new attempt would otherwise be refused as
    // a double send.
    m_transfer.reset();
    // Later, like a reply's release: a retry must not start inside this notice.
    QMetaObject::invokeMethod(this, &NetworkRequest::replyReleased, Qt::QueuedConnection);
}

// Sends at once, with no token and no Authorization header. A failure to start is only returned;
// finish() is not called for it.
Error NetworkRequest::getWithoutToken(const QNetworkRequest &request)
{
    const Error refused = refusePlainHttp(request.url());
    if (refused.code() != Error::NoError) {
        setError(refused);
        return lastError();
    }
    m_request = request;
    QNetworkReply *reply = m_access ? m_access->get(request) : nullptr;
    if (reply && shouldLogRequest(request))
        hftpr().debug(QStringLiteral("GET  [%1] %2").arg(m_requestId).arg(logUrl(reply->url())));
    return Send(reply);
}

Error NetworkRequest::Send(QNetworkReply *reply)
{
    // A refusal is finished when it is returned; its queued finished() still
    // comes, so it is taken over and mapped like any failed reply.
    if (!reply || (!reply->isRunning() && !DisabledNetworkReply::isRefusal(reply))) {
        if (reply)
            reply->deleteLater();
        setError(Error(Error::UnkownError, QStringLiteral("Unable to start http request")));
        return lastError();
    }
    // A second reply would mix its signals and state with the first, so one still held here blocks
    // the send.
    if (m_reply) {
        setError(Error(Error::UnkownError,
            QStringLiteral("Double Send(QNetworkReply*) detected for %1").arg(logUrl(m_reply->url()))));
        return lastError();
    }
    connect(reply, &QNetworkReply::encrypted, this,
        [this]() { m_tlsTime = QDateTime::currentMSecsSinceEpoch(); });
    m_sent = true;
    m_activity.start();
    m_errorBody.clear();
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &NetworkRequest::networkFinished);
    connect(reply, &QNetworkReply::uploadProgress, this, &NetworkRequest::progress_update);
    connect(reply, &QNetworkReply::downloadProgress, this, &NetworkRequest::progress_update);
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkRequest::sslerror);
    m_sendClock.start();
    // Only mode 2 reads while data arrives. The throttle's signals also lead to readyRead(),
    // because bytes already waiting in the reply cause no new signal of their own when a grant
    // becomes possible.
    if (m_readMode == 2) {
        connect(reply, &QIODevice::readyRead, this, &NetworkRequest::readyRead);
        if (m_throttle) {
            connect(m_throttle, &DownloadThrottle::starvedDownloadsGogo, this, &NetworkRequest::readyRead);
            connect(m_throttle, &DownloadThrottle::otherDownloadsGogo, this, &NetworkRequest::readyRead);
        }
    }
    return Error();
}

void NetworkRequest::readyRead()
{
    if (m_readMode != 2 || !m_reply)
        return;
    // A status of 0 means the attribute is not known yet, and the data is then handled as content.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && status != 200 && status != 201 && status != 206) {
        // An error document is no content: kept whole so the outcome can read its code and cause.
        const QByteArray piece = m_reply->readAll();
        // The size is checked before the piece is added, so the kept body can pass the limit by
        // part of one piece. Later pieces are still read and dropped, which keeps the reply
        // moving.
        if (m_errorBody.size() < xml::kMaxRecordBody)
            m_errorBody += piece;
        return;
    }
    qint64 n = m_reply->bytesAvailable();
    if (m_throttle)
        n = m_throttle->grant(m_requestId, n);
    // Bytes that were not granted stay in the reply: with 10000 available and 4096 granted, 4096
    // go to addData() and 5904 wait for a later call. With no grant at all the request registers
    // as starved.
    if (n <= 0) {
        if (m_throttle)
            m_throttle->registerStarved(m_requestId);
        return;
    }
    addData(m_reply->read(n));
}

// Connected to both upload and download progress, so movement in either direction restarts the
// silence clock.
void NetworkRequest::progress_update(qlonglong, qlonglong)
{
    m_activity.start();
}

void NetworkRequest::error(QNetworkReply::NetworkError err)
{
    Q_UNUSED(err)
}

// Only logs each error with the subject of its certificate. It does not call ignoreSslErrors(), so
// this handler does not let a failed handshake go on.
void NetworkRequest::sslerror(QList<QSslError> errors)
{
    for (const QSslError &e : qAsConst(errors)) {
        hftpr().trace(QStringLiteral("Sslerror : %1").arg(e.errorString()));
        const QSslCertificate cert = e.certificate();
        const std::pair<const char *, QSslCertificate::SubjectInfo> fields[] = {
            { "Organization", QSslCertificate::Organization },
            { "CommonName", QSslCertificate::CommonName },
            { "LocalityName", QSslCertificate::LocalityName },
            { "OrganizationalUnitName", QSslCertificate::OrganizationalUnitName },
            { "CountryName", QSslCertificate::CountryName },
            { "StateOrProvinceName", QSslCertificate::StateOrProvinceName },
        };
        for (const auto &field : fields)
            qDebug() << field.first << cert.subjectInfo(field.second);
    }
}

// Counts whole seconds, so 1999 ms gives 1 at the usual length. Before the first send the clock is
// not valid and the result is 0.
qint64 NetworkRequest::silentSeconds() const
{
    return m_activity.isValid() ? m_activity.elapsed() / secondLength() : 0;
}

void NetworkRequest::timeoutTick()
{
    const qint64 s = silentSeconds();
    // The comparison is strict: a limit of 330 is passed at 331 whole seconds. While neither a
    // reply nor a transfer is active, nothing is timed out.
    if (s > m_timeout && (m_reply || m_transfer)) {
        // Set before stopReply(), because aborting a QNetworkReply can emit finished() right away
        // and failureCode() must already see the timeout.
        m_timedOut = true;
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
            // Cleared so that setTimeout() creates a new timer when it is called for another
            // attempt.
            m_timer = nullptr;
        }
        hftpr().warn(QStringLiteral("Timeout %1 ").arg(logUrl(m_reply ? m_reply->url() : m_request.url())));
        stopReply();
    } else if (s > 10) {
        onIdle();
    }
}

void NetworkRequest::networkFinished()
{
    // The reply that emitted the signal is used first; m_reply is the fallback when this is called
    // directly.
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        reply = m_reply;
    if (!reply)
        return;
    if (m_finishedSeen) {
        qWarning("Double emit of QNetworkReply::finished() detected : %s", qPrintable(logUrl(reply->url())));
        return;
    }
    m_finishedSeen = true;

    const auto pairs = reply->rawHeaderPairs();
    for (const auto &pair : pairs)
        m_replyHeaders.insert(
            QString::fromLatin1(pair.first).toLower(), QString::fromUtf8(pair.second).toLower());

    // In mode 2 readyRead() may have taken part of an error page already, so those pieces come
    // first and the unread rest follows. An aborted reply can be closed, and then nothing more is
    // read from it.
    const QByteArray body
        = std::exchange(m_errorBody, QByteArray()) + (reply->isOpen() ? reply->readAll() : QByteArray());
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const TransferOutcome outcome = outcomeOf(reply);
    mapOutcome(outcome, body);
    afterReply();
    if (m_throttle) {
        m_throttle->finishRequest(m_requestId);
        disconnect(m_throttle, nullptr, this, nullptr);
    }
    logReply(outcome);

    m_reply = nullptr;
    // The order counts: this removes every connection from the reply to this object, so the one to
    // destroyed() has to be made afterwards. replyReleased() then runs when the reply is deleted,
    // outside its finished() signal.
    disconnect(reply, nullptr, this, nullptr);
    connect(reply, &QObject::destroyed, this, &NetworkRequest::replyReleased, Qt::DirectConnection);
    reply->deleteLater();
}

TransferOutcome NetworkRequest::outcomeOf(QNetworkReply *reply)
{
    TransferOutcome outcome;
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.error = reply->error();
    outcome.errorText = reply->errorString();
    outcome.url = reply->url();
    // The property being set is what marks a rejection, even with an empty reason. The word
    // "rejected" then fills in, because failureCode() tests only whether the text is empty.
    const QVariant rejected = reply->property(HNetworkAccessManager::ChainRejectedProperty);
    if (rejected.isValid())
        outcome.chainRejected
            = rejected.toString().isEmpty() ? QStringLiteral("rejected") : rejected.toString();
    outcome.refused = DisabledNetworkReply::isRefusal(reply);
    return outcome;
}

// The order of the tests decides the result. A timeout also sets aborted through stopReply(), so
// it is tested first, or it would look like a cancellation and never be retried. A rejected chain
// comes before the cancellation test because the session was stopped for that reason.
Error::ErrorType NetworkRequest::failureCode(const TransferOutcome &outcome, bool aborted, bool timedOut)
{
    const int status = outcome.status;
    if (timedOut)
        return Error::Timeout;
    // The access object stopped an untrusted session: a failure, not a cancellation.
    if (!outcome.chainRejected.isEmpty() && !aborted)
        return Error::SSLError;
    if (aborted || outcome.error == QNetworkReply::OperationCanceledError)
        return Error::Cancelled;
    // A transfer that broke off after its status line is not a success.
    if ((status == 200 || status == 201 || status == 206) && outcome.error == QNetworkReply::NoError)
        return Error::NoError;
    if (status == 401)
        return Error::AuthenticationError;
    if (status == 404)
        return Error::DoesNotExist;
    if (status == 409)
        return Error::UnkownError;
    if (status == 480 || status == 481)
        return Error::Locked;
    if (status == 507 || status == 460)
        return Error::CapacityError;
    // No status line arrived and the host or proxy was not found, or network access was refused
    // locally.
    if (status == 0
        && (outcome.refused || outcome.error == QNetworkReply::HostNotFoundError
            || outcome.error == QNetworkReply::ProxyNotFoundError))
        return Error::ConnectionError;
    // Takes what is left: a status such as 500, a 200 that broke off, or no status with another
    // network error. mapServiceError() then looks in the body for the actual cause.
    return Error::HfsError;
}

void NetworkRequest::mapOutcome(const TransferOutcome &outcome, const QByteArray &body)
{
    const int status = outcome.status;
    const Error::ErrorType code = failureCode(outcome, m_aborted, m_timedOut);
    switch (code) {
    // m_error is not touched here, so a good status can still end as a failure if parseData() sets
    // one.
    case Error::NoError:
        parseData(body);
        break;
    case Error::SSLError:
        setError(Error(
            Error::SSLError, QStringLiteral("Untrusted certificate chain: %1").arg(outcome.chainRejected)));
        break;
    // failureCode() gives this value only for status 409, which is why the text is fixed.
    case Error::UnkownError:
        setError(Error(Error::UnkownError, QStringLiteral("Constraint violation")));
        break;
    case Error::Locked:
        mapLock(status, body);
        break;
    case Error::HfsError:
        mapServiceError(outcome, body);
        break;
    // Timeout, cancellation, 401, 404, lack of capacity and failed connections keep just their
    // code; the body is not read for them.
    default:
        setErrorCode(code);
        break;
    }
}

void NetworkRequest::mapLock(int status, const QByteArray &body)
{
    m_errorReply = ErrorReply::read(body);
    // The first value of each pair is for status 480 and the second for 481: PAYMENT_LOCK becomes
    // WritePaymentLock with 480 and ReadPaymentLock with 481.
    static const QHash<QString, std::pair<Error::ErrorType, Error::ErrorType>> causes = {
        { QStringLiteral("PAYMENT_LOCK"), { Error::WritePaymentLock, Error::ReadPaymentLock } },
        { QStringLiteral("EXPIRE_LOCK"), { Error::WriteExpireLock, Error::ReadExpireLock } },
        { QStringLiteral("BUSINESS_LOCK"), { Error::WriteBusinessLock, Error::ReadBusinessLock } },
        { QStringLiteral("BREACH_LOCK"), { Error::WriteBreachLock, Error::ReadBrechLock } },
    };
    const auto it = causes.constFind(m_errorReply.cause);
    if (it != causes.constEnd()) {
        setErrorCode(status == 480 ? it->first : it->second);
        return;
    }
    if (status == 480) {
        hftpr().warn(QStringLiteral("No cause? %1").arg(m_errorReply.cause));
        hftpr().warn(QString::fromUtf8(body));
    }
    // A lock whose cause is unknown is still a lock, never a silent success.
    setErrorCode(Error::Locked);
}

void NetworkRequest::mapServiceError(const TransferOutcome &outcome, const QByteArray &body)
{
    m_errorReply = ErrorReply::read(body);
    const QString url = logUrl(outcome.url);
    // A code of 0 is taken to mean that the body held no service error, so the HTTP status and the
    // network error text are reported instead.
    if (m_errorReply.code != 0) {
        setServiceError(m_errorReply, url);
        if (shouldLogUrl(outcome.url)) {
            hftpr().warn(QStringLiteral("Error [%1] %2 [%3] [%4]")
                             .arg(m_errorReply.code)
                             .arg(m_errorReply.message, m_errorReply.hostname, m_errorReply.xId));
        }
    } else {
        setError(Error(Error::UnkownError,
            QStringLiteral("Http error %1 : %2")
                .arg(m_httpStatus)
                .arg(redactUrl(outcome.errorText, outcome.url))));
    }
    // After a failed handshake the characters in the URL cannot be the cause, so the SSL error
    // text is kept.
    if (outcome.error == QNetworkReply::SslHandshakeFailedError)
        return;
    // These checks replace the error set above, its text included, with a code that names the
    // likelier cause. m_errorReply still holds what the service said.
    if (containsEmoji(outcome.url.toString())) {
        setErrorCode(Error::EmojiiInUrl);
        hftpr().warn(QStringLiteral("Illegal emojii in  : %1").arg(url));
    } else if (containsInvalidAscii(extraText())) {
        setErrorCode(Error::InvalidAsciiInUrl);
        hftpr().warn(QStringLiteral("Invalid ascii character in filepath %1").arg(extraText()));
    }
}

// Reads m_error and m_httpStatus, so it has to run after mapOutcome() and afterReply() and before
// prepareRetry() clears the error.
void NetworkRequest::logReply(const TransferOutcome &outcome)
{
    if (!shouldLogUrl(outcome.url))
        return;
    const QString elapsed = QString::number(m_sendClock.isValid() ? m_sendClock.elapsed() : 0);
    const QString url = logUrl(outcome.url);
    if (m_error.code() == Error::NoError) {
        // Keep the parts after the URL appended: the URL may contain sequences such as %20, which
        // a later arg() would take for a place marker.
        hftpr().debug(QStringLiteral("GOT  [%1][%2] %3 in").arg(m_requestId).arg(m_httpStatus).arg(url)
            + elapsed + QStringLiteral("ms [%1]").arg(m_xId));
    } else if (m_httpStatus == 404) {
        hftpr().debug(QStringLiteral("GOT  [%1][%2] %3 in (%4) ")
                          .arg(m_requestId)
                          .arg(m_httpStatus)
                          .arg(url, m_error.message())
            + elapsed + QStringLiteral("ms [%1]").arg(m_xId));
    } else {
        hftpr().debug(QStringLiteral("GOT  [%1][%2] %3 in").arg(m_requestId).arg(m_httpStatus).arg(url)
            + elapsed + QStringLiteral("ms : ") + redactUrl(outcome.errorText, outcome.url) + QLatin1Char(' ')
            + m_error.message() + QStringLiteral(" [%1]").arg(m_xId));
    }
}

// The last step of an attempt, reached once its reply or transfer is gone. Success, cancellation
// and a full disk are final. Another error becomes Cancelled if abort() came in the meantime;
// otherwise retry() decides whether the request is prepared again or finished with that error.
void NetworkRequest::replyReleased()
{
    const Error::ErrorType code = m_error.code();
    if (code == Error::NoError || code == Error::Cancelled || code == Error::NoSpaceOnDevice) {
        finish();
    } else if (m_cancelled) {
        setErrorCode(Error::Cancelled);
        finish();
    } else if (retry())
        prepareRetry();
    else
        finish();
}

} // namespace Hftp
