/*
 * Uploads one file in up to two HTTP requests: an allocation describing it, then its bytes if the
 * service answers that it needs them. start() fetches a token, and each request goes through
 * submit() and comes back through transferNotice(), which leads to allocateFinished() or
 * dataFinished(). m_transfer holds the one request in flight and is empty between requests. A
 * refused token is renewed once and the upload starts over with the allocation. Every ending goes
 * through complete(), where the first result wins and the completion is queued; a timer ends
 * uploads that stay silent too long.
 */
#include "transfer/uploadinstance.h"

#include "curltransfers.h"
#include "errors/errormapping.h"
#include "filesystem.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "observe/uploadobserver.h"
#include "sizeutils.h"
#include "timeutils.h"
#include "tokensource.h"
#include "transfer/transferreports.h"
#include "transfer/uploadbody.h"

#include <QMutex>
#include <QTimerEvent>
#include <cerrno>
#include <cstring>
#include <random>

namespace hupl {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("U"));
    return l;
}

// Guards the timing values, which all instances share.
QMutex timingMutex;
uploadinstance::Timing currentTiming;

} // namespace

// An instance reads the default time-out when it is constructed and the watch interval when its
// token arrives, so a change reaches only uploads that have not yet passed those points.
void uploadinstance::set_timing(const Timing &timing)
{
    QMutexLocker lock(&timingMutex);
    currentTiming = timing;
}

uploadinstance::Timing uploadinstance::timing()
{
    QMutexLocker lock(&timingMutex);
    return currentTiming;
}

QString uploadinstance::make_id()
{
    // Seeded once per thread: opening the random device for every upload
    // cost more than the rest of making the id.
    thread_local std::mt19937_64 engine(std::random_device {}());
    // Both bounds are inclusive, so an id always has twelve decimal digits.
    std::uniform_int_distribution<qint64> digits(100000000000LL, 999999999999LL);
    return QString::number(digits(engine));
}

uploadinstance::uploadinstance(uploadrequest_ptr request, std::shared_ptr<uploadobserver> observer,
    std::shared_ptr<Hftp::TokenSource> store, QString allocateUrl, Decorator decorate)
    : m_request(std::move(request))
    , m_observer(std::move(observer))
    , m_store(std::move(store))
    , m_decorate(std::move(decorate))
    , m_allocateUrl(std::move(allocateUrl))
{
    m_timeoutMs = timing().defaultTimeoutMs;
    // The request gives its time-out in seconds: 30 becomes 30000 ms, while zero or less keeps the
    // default.
    if (m_request->data->timeout > 0) {
        m_timeoutMs = qint64(m_request->data->timeout) * 1000;
        log().debug(QStringLiteral("[%1] Overriding timeout. Set to %2s")
                        .arg(m_request->id)
                        .arg(m_request->data->timeout));
    }
    m_lastActivity = currentTimeMs();
    m_report->total_bytes = m_request->data->bytes;
    if (m_request->data->tag != NoTag)
        m_report->tags.append(QString::number(m_request->data->tag));
}

uploadinstance::~uploadinstance()
{
    // The notices hold a bare pointer to this object, so the relay is cut before the cancel can
    // cause another one.
    if (m_relay)
        m_relay->cut();
    if (m_transfer)
        Hftp::CurlTransfers::instance().cancel(m_transfer);
}

void uploadinstance::start(Completion completion)
{
    m_completion = std::move(completion);
    m_report->start_time = currentTimeMs();
    // The token may arrive after this object is gone; the guarded pointer then turns the answer
    // into nothing. The watch is not running yet, so this wait ends only with the answer or with
    // abort().
    QPointer<uploadinstance> self(this);
    m_store->get([self](const QString &accessToken, const Error &error) {
        if (self)
            self->tokenArrived(accessToken, error);
    });
}

void uploadinstance::tokenArrived(const QString &accessToken, const Error &error)
{
    // An abort() during the wait has already completed the upload, and the late token must not
    // start a request.
    if (m_completing)
        return;
    // The empty token decides that the fetch failed, and the error only supplies the text.
    if (accessToken.isEmpty()) {
        complete(m_aborted ? cancelled() : Error(Error::UnkownError, error.message()));
        return;
    }
    m_token = accessToken;
    // The time spent waiting for the token does not count as silence: submit() resets
    // m_lastActivity before control returns to the event loop and the timer can fire.
    m_watch.start(timing().watchIntervalMs, Qt::CoarseTimer, this);
    sendAllocate();
}

Error uploadinstance::cancelled() const
{
    return Error(Error::Cancelled, QString());
}

// Makes a new m_xid on each call, so the allocation and the data request carry different ids.
// complete() also takes a non-empty m_xid as the sign that the upload got as far as a request.
QNetworkRequest uploadinstance::baseRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    m_xid = make_id();
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-ID", m_xid.toLatin1());
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    return request;
}

QString uploadinstance::logUrl(const QUrl &url)
{
    // Upload addresses may carry signed credentials in their query.
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// Runs for the first token and again after a renewal, so it must not rely on anything left from an
// earlier round.
void uploadinstance::sendAllocate()
{
    if (m_aborted) {
        complete(cancelled());
        return;
    }
    // A service that knows the checksum keeps the revision on the allocation
    // alone (an empty file always): the file must still be what was summed.
    if (changedSinceChecksum("prior to allocation")) {
        complete(Error(Error::DataChanged, QString()));
        return;
    }
    const auto &data = m_request->data;
    const QUrl url(m_allocateUrl);
    QNetworkRequest request = baseRequest(url);
    if (m_decorate)
        m_decorate(request);
    // Shared by the read and seek callbacks, which belong to the transfer and can outlive this
    // call.
    const auto body = std::make_shared<const QByteArray>(m_request->to_json());
    request.setRawHeader("Content-Type", "application/json");
    if (log().isEnabled(hlog::Level::Trace))
        log().trace(QStringLiteral("[%1] POST [%2]").arg(m_request->id).arg(logUrl(url)));
    m_observer->update(data->local, Allocating, 0, data->bytes);

    // On the transfer thread like the data request: the Qt access layer cost
    // more per request than the rest of a small file's upload.
    auto transfer = std::make_shared<Hftp::CurlTransfer>();
    Hftp::CurlTransfers::describe(*transfer, request);
    transfer->post = true;
    transfer->uploadSize = body->size();
    transfer->onResponse
        = [](int, const Hftp::CurlTransfer::Headers &) { return Hftp::CurlTransfer::BodyMode::Collect; };
    const auto offset = std::make_shared<qint64>(0);
    // Copies the next piece and returns its length, with 0 as the end: a 300-byte body read
    // through a 128-byte buffer gives 128, 128, 44 and then 0.
    transfer->onRead = [body, offset](char *buffer, size_t size) -> qint64 {
        const qint64 n = qMin<qint64>(qint64(size), body->size() - *offset);
        std::memcpy(buffer, body->constData() + *offset, size_t(n));
        *offset += n;
        return n;
    };
    // A reused connection the service had closed: the request goes again on a new one at once.
    transfer->onSeek = [body, offset](qint64 to) {
        if (to < 0 || to > body->size())
            return false;
        *offset = to;
        return true;
    };
    m_report->xid = m_xid;
    m_report->uri = logUrl(url);
    // Tells transferNotice() which of the two finish methods gets the end of this transfer, so it
    // is set before submit().
    m_allocating = true;
    submit(transfer);
}

// Makes the transfer the current one and sends it. Both steps come through here, so the callbacks,
// the upload size and m_allocating must be set by then.
void uploadinstance::submit(const std::shared_ptr<Hftp::CurlTransfer> &transfer)
{
    if (!m_relay)
        m_relay = std::make_shared<Hftp::CurlRelay>(this);
    // The bare address serves only for comparison. A shared pointer inside the transfer's own
    // notify callback would keep the transfer alive forever.
    const Hftp::CurlTransfer *key = transfer.get();
    transfer->notify = [relay = m_relay, self = this, key](Hftp::CurlTransfer::Notice notice) {
        // The relay carries the notice to this object, so the upload's state is not touched from
        // inside the transfer's callback.
        relay->post([self, key, notice] { self->transferNotice(key, int(notice)); });
    };
    // Fast requests tell only their end; the owner makes up their progress then.
    transfer->noticeFirstMove = false;
    m_transfer = transfer;
    m_moveNoticed = false;
    m_lastActivity = currentTimeMs();
    // The base for the elapsed times in the log and for the time to the first byte.
    m_sentAt = m_lastActivity;
    // Nothing is sent in this case, but a Done notice goes the usual way, so the refusal is
    // handled by the same finish method as any other failure.
    if (HNetworkAccessManager::network_disabled()) {
        transfer->refused = true;
        transfer->errorText = QStringLiteral("Network access is disabled.");
        transfer->notify(Hftp::CurlTransfer::Notice::Done);
        return;
    }
    Hftp::CurlTransfers::instance().submit(transfer);
}

// Turns the state of a finished transfer into the form that map_upload_error() takes. It is filled
// in for successful transfers too, since endedByCancel() needs the network error before the status
// is looked at.
failed_reply uploadinstance::failureOf(const Hftp::CurlTransfer &transfer, const QString &step)
{
    failed_reply failure;
    failure.step = step;
    // The order matters: a transfer refused before it was sent has no meaningful curl code, and a
    // header overflow is reported as a protocol failure whatever code ended the transfer.
    failure.network = transfer.refused
        ? QNetworkReply::NetworkSessionFailedError
        : (transfer.headerOverflow
                ? QNetworkReply::ProtocolFailure
                : Hftp::CurlTransfers::networkError(transfer.curlCode, transfer.cancelled));
    failure.networkText = transfer.errorText;
    failure.tlsFailed = transfer.tlsRefused;
    failure.status = transfer.status;
    failure.body = transfer.collected;
    // A refused certificate is also noted outside this upload, through the network access manager.
    if (failure.tlsFailed) {
        HNetworkAccessManager::note_untrusted_chain();
        log().warn(QStringLiteral("[%1] Untrusted certificate chain for %2: %3")
                       .arg(m_request->id)
                       .arg(transfer.host, transfer.chainRejected));
    }
    return failure;
}

// Takes the failure by value, because the abort flag is added to it before the mapping.
Error uploadinstance::mapFailure(failed_reply failure) const
{
    failure.aborted = m_aborted;
    return map_upload_error(failure);
}

// Returns true when the request was cut off rather than answered, and only then writes to result.
bool uploadinstance::endedByCancel(QNetworkReply::NetworkError network, bool tlsFailed, Error *result) const
{
    // Only the task's own abort is a cancel (the watch's is turned into a
    // time-out on completion). A reply that something else cancelled must
    // not pass for one: a cancel is never recorded or retried.
    if (m_aborted) {
        *result = cancelled();
        return true;
    }
    // With a refused certificate the cancel is only a consequence, so that case is left to
    // mapFailure() and not called a time-out.
    if (network == QNetworkReply::OperationCanceledError && !tlsFailed) {
        *result = Error(Error::Timeout, QStringLiteral("The request timed out"));
        return true;
    }
    return false;
}

void uploadinstance::allocateFinished()
{
    const auto &data = m_request->data;
    // Emptying m_transfer makes transferNotice() ignore later notices of this transfer and lets
    // sendData() submit the next one. The local pointer keeps the reply alive until it has been
    // read.
    const std::shared_ptr<Hftp::CurlTransfer> transfer = std::exchange(m_transfer, nullptr);
    m_allocating = false;
    const qint64 now = currentTimeMs();
    const qint64 elapsed = now - m_sentAt;
    m_lastActivity = now;
    // The allocation has no byte progress of its own, so it is shown as none at the start and as
    // the full size here.
    m_observer->update(data->local, Allocating, data->bytes, data->bytes);
    const int status = transfer->status;
    if (log().isEnabled(hlog::Level::Trace)) {
        QByteArray serverTime;
        for (const auto &header : qAsConst(transfer->replyHeaders)) {
            if (header.first.compare("X-RESP", Qt::CaseInsensitive) == 0)
                serverTime = header.second;
        }
        log().trace(QStringLiteral("[%1] POSTED [%2] [%3] in %4ms (%5ms) [%6]")
                        .arg(m_request->id)
                        .arg(status)
                        .arg(logUrl(QUrl(m_allocateUrl)))
                        .arg(elapsed)
                        .arg(serverTime.toLongLong())
                        .arg(m_xid));
    }
    const failed_reply failure = failureOf(*transfer, QStringLiteral("allocate"));
    Error result;
    allocation_ptr alloc;
    // A cancel outranks whatever status came with it. After that, 200 and 201 mean the service
    // needs no data, while 202 and 207 ask for it; only those two can set alloc and lead to
    // sendData().
    if (endedByCancel(failure.network, failure.tlsFailed, &result)) {
        // reported as it is
    } else if ((status == 200 || status == 201) && changedSinceChecksum("after its checksum")) {
        // The service matched the checksum and stored it; the file no longer has that content.
        m_request->stored_changed.append(data->md5);
        result = Error(Error::DataChanged, QString());
    } else if (status == 200 || status == 201) {
        if (log().isEnabled(hlog::Level::Debug))
            log().debug(QStringLiteral("allocate ok id:%1 checksum:%2 size:%3 in %4ms")
                            .arg(m_request->id)
                            .arg(data->md5, formatBytes(data->bytes))
                            .arg(elapsed));
    } else if ((status == 202 || status == 207) && data->serverCopy) {
        // There is nothing to send: the service no longer holds that content.
        result = Error(Error::DoesNotExist, QStringLiteral("The service holds no content to copy"));
    } else if (status == 202 || status == 207) {
        alloc = allocation::from_json(transfer->collected);
    } else {
        result = mapFailure(failure);
    }
    if (alloc)
        sendData(alloc);
    else if (!retryWithNewToken(result))
        complete(result);
}

// Checks the service's answer and the file before any byte is sent; each check that fails
// completes the upload and returns.
void uploadinstance::sendData(const allocation_ptr &alloc)
{
    if (m_aborted) {
        complete(cancelled());
        return;
    }
    const auto &data = m_request->data;
    // The token goes only where the allocate request went, or to https.
    const QUrl base(m_allocateUrl);
    // A relative address takes its scheme and host from the allocation address.
    const QUrl url = base.resolved(QUrl(alloc->upload_url));
    // The empty address needs its own test, since it would resolve to the allocation address
    // itself and pass the others.
    if (alloc->upload_url.isEmpty() || !url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != base.scheme())) {
        log().warn(QStringLiteral("[%1] Refusing upload address [%2]").arg(m_request->id).arg(logUrl(url)));
        complete(Error(Error::UnkownError, QStringLiteral("The service gave no usable upload address")));
        return;
    }
    // A position equal to the size is accepted: the service then holds all the bytes and the
    // request carries none.
    if (alloc->resume_pos < 0 || alloc->resume_pos > data->bytes) {
        log().warn(QStringLiteral("[%1] Resume position %2 outside %3")
                       .arg(m_request->id)
                       .arg(alloc->resume_pos)
                       .arg(data->bytes));
        complete(Error(Error::UnkownError, QStringLiteral("The service gave an invalid resume position")));
        return;
    }
    QNetworkRequest request = baseRequest(url);
    // Asked before the change check, so that a file missing here ends as DoesNotExist and not as
    // DataChanged.
    if (!existsInAnyNormalForm(data->local)) {
        log().warn(QStringLiteral("[%1] File no longer exists => %2").arg(m_request->id).arg(data->local));
        complete(Error(Error::DoesNotExist, QString()));
        return;
    }
    if (changedSinceChecksum("prior to upload")) {
        complete(Error(Error::DataChanged, QString()));
        return;
    }
    // Deleted on its own thread, whichever thread lets go of it last.
    m_device = std::shared_ptr<uploadbody>(
        new uploadbody(m_request->source_path(), data->bytes), [](uploadbody *body) { body->deleteLater(); });
    const uploadrequest_ptr sent = m_request;
    // The check holds the request and not this object, because the transfer's read callback shares
    // the body and can keep it in use after this object is gone.
    m_device->setChangeCheck([sent] { return sent->source_unchanged(); });
    // Cleared so that a failed open does not report an older error; if open sets none, EIO is
    // used.
    errno = 0;
    if (!m_device->open(QIODevice::ReadOnly)) {
        const Error error(Error::UnkownError, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
        log().warn(QStringLiteral("Unable to open file for upload : %1").arg(error.message()));
        complete(error);
        return;
    }
    m_resumePos = alloc->resume_pos;
    // With 400 of 1000 bytes held by the service, the range is bytes=400-999 and the upload size
    // below is 600.
    if (m_resumePos > 0 && m_resumePos < data->bytes) {
        request.setRawHeader(
            "Range", QStringLiteral("bytes=%1-%2").arg(m_resumePos).arg(data->bytes - 1).toLatin1());
        log().debug(
            QStringLiteral("Resuming %1 @ %2 / %3").arg(data->local).arg(m_resumePos).arg(data->bytes));
        // The seek has to come before the first read, since uploadbody refuses to move once bytes
        // went out.
        m_device->seek(m_resumePos);
    } else if (m_resumePos > 0) {
        // The service holds everything here. A range would run backwards, 1000-999 for a 1000-byte
        // file, so none is sent.
        m_device->seek(m_resumePos);
    }
    request.setRawHeader("Content-Type", "application/octet-stream");
    if (m_decorate)
        m_decorate(request);
    if (log().isEnabled(hlog::Level::Trace))
        log().trace(QStringLiteral("[%1] POST [%2]").arg(m_request->id).arg(logUrl(url)));
    m_observer->update(data->local, Transferring, 0, data->bytes);

    auto transfer = std::make_shared<Hftp::CurlTransfer>();
    Hftp::CurlTransfers::describe(*transfer, request);
    transfer->post = true;
    transfer->uploadSize = data->bytes - m_resumePos;
    // The answer is a status and at most a small error document.
    transfer->onResponse
        = [](int, const Hftp::CurlTransfer::Headers &) { return Hftp::CurlTransfer::BodyMode::Collect; };
    const std::shared_ptr<uploadbody> body = m_device;
    // Gives the number of bytes read, 0 at the declared end, -1 to fail the request and -2 when
    // there is nothing to read yet. A file that changed makes the body's read fail and so ends in
    // -1.
    transfer->onRead = [body](char *buffer, size_t size) -> qint64 {
        const qint64 n = body->read(buffer, qint64(size));
        if (n != 0)
            return n < 0 ? -1 : n;
        if (body->pos() >= body->size())
            return 0;
        // Nothing read short of the end: the limiter refused (it wakes the
        // body on a later tick), unless the file itself ended early.
        return body->atEnd() ? -1 : -2;
    };
    // Weak, because the transfer already owns the body through onRead; a shared pointer in the
    // body's connection would close a cycle and neither would be freed.
    const std::weak_ptr<Hftp::CurlTransfer> weak = transfer;
    connect(
        m_device.get(), &QIODevice::readyRead, m_device.get(),
        [weak] {
            if (const auto t = weak.lock())
                Hftp::CurlTransfers::instance().resume(t);
        },
        Qt::DirectConnection);
    m_dataUrl = url;
    m_report->xid = m_xid;
    m_report->uri = logUrl(url);
    m_report->resume_pos = m_resumePos;
    submit(transfer);
}

void uploadinstance::transferNotice(const Hftp::CurlTransfer *transfer, int notice)
{
    // A notice is posted and may arrive after its transfer ended or was replaced. The pointer is
    // compared and not followed, so a transfer that no longer exists does no harm here.
    if (!m_transfer || m_transfer.get() != transfer)
        return;
    switch (Hftp::CurlTransfer::Notice(notice)) {
    case Hftp::CurlTransfer::Notice::Progress:
        moved();
        break;
    case Hftp::CurlTransfer::Notice::Starved:
        // The body's limiter wakes it (readyRead), which resumes the transfer.
        break;
    case Hftp::CurlTransfer::Notice::Done:
        // A request that ended within the notice interval told only its end.
        if (!m_moveNoticed && m_transfer->firstMovedMs.load() > 0)
            moved();
        // Handled after any progress made up above, so the report has its first-byte time before
        // the upload can complete.
        if (m_allocating)
            allocateFinished();
        else
            dataFinished();
        break;
    }
}

void uploadinstance::moved()
{
    m_moveNoticed = true;
    // When the bytes moved, not when we heard of it.
    const qint64 first = m_transfer->firstMovedMs.load();
    // Set once for the whole upload, by the first request in which bytes moved; the data request
    // does not overwrite a value from the allocation.
    if (m_report->tls_time == 0)
        m_report->tls_time = first > 0 ? first : currentTimeMs();
    // During the allocation, movement only proves that the connection is alive; its bytes are not
    // the file's and must not enter the progress.
    if (m_allocating) {
        m_lastActivity = currentTimeMs();
        return;
    }
    const qint64 sent = m_transfer->sent.load();
    // Taken from the transfer's own clock when it has one. Otherwise progress() falls back to the
    // time at which the notice was handled.
    if (sent > 0 && first > 0 && m_report->time_to_first_byte == 0)
        m_report->time_to_first_byte = first - m_sentAt;
    progress(sent, m_request->data->bytes - m_resumePos);
}

// completed counts this request alone, so the resume position is added: 100 bytes sent after
// resuming at 400 are shown as 500.
void uploadinstance::progress(qlonglong completed, qlonglong total)
{
    Q_UNUSED(total)
    m_lastActivity = currentTimeMs();
    m_sent = completed;
    const auto &data = m_request->data;
    if (completed > 0 && m_report->time_to_first_byte == 0)
        m_report->time_to_first_byte = m_lastActivity - m_sentAt;
    m_report->add_tick(m_resumePos + completed, data->bytes, m_lastActivity);
    m_observer->update(data->local, Transferring, m_resumePos + completed, data->bytes);
}

void uploadinstance::dataFinished()
{
    const auto &data = m_request->data;
    // As after the allocation, m_transfer is emptied first, so a retry finds no request in flight.
    const std::shared_ptr<Hftp::CurlTransfer> transfer = std::exchange(m_transfer, nullptr);
    if (m_device) {
        // The transfer's read callback still shares the body, so closing and disconnecting it keep
        // a late wake-up from resuming a finished transfer.
        m_device->setReadClosed(true);
        m_device->disconnect();
    }
    // The last progress notice can lag behind the transfer's own count, so the larger of the two
    // is kept.
    m_sent = qMax(m_sent, transfer->sent.load());
    const qint64 elapsed = currentTimeMs() - m_sentAt;
    const int status = transfer->status;
    if (log().isEnabled(hlog::Level::Trace))
        log().trace(QStringLiteral("[%1] POSTED [%2] [%3] in %4ms [%5]")
                        .arg(m_request->id)
                        .arg(status)
                        .arg(logUrl(m_dataUrl))
                        .arg(elapsed)
                        .arg(m_xid));
    const failed_reply failure = failureOf(*transfer, QStringLiteral("data"));
    Error result;
    // Comes first because a changed file makes the body's read fail, which would otherwise be
    // mapped as a failure of the connection.
    if (m_device && m_device->sawChange()) {
        // The body was cut short on purpose: the service keeps no revision of it.
        log().warn(
            QStringLiteral("[%1] file changed during upload => %2").arg(m_request->id).arg(data->local));
        result = Error(Error::DataChanged, QString());
    } else if (endedByCancel(failure.network, failure.tlsFailed, &result)) {
        // reported as it is
    } else if ((status == 200 || status == 204) && transfer->curlCode == 0) {
        // Written while it was sent: what arrived is not what was checksummed.
        if (changedSinceChecksum("during upload")) {
            m_request->stored_changed.append(data->md5);
            result = Error(Error::DataChanged, QString());
        } else {
            // Counts what this request carried: 600 for a 1000-byte file resumed at 400.
            m_report->transferred_bytes = data->bytes - m_resumePos;
            // Formatted only when written: two lines of every small file otherwise.
            if (log().isEnabled(hlog::Level::Debug))
                log().debug(QStringLiteral("upload ok id:%1 checksum:%2 size:%3 in %4ms")
                                .arg(m_request->id)
                                .arg(data->md5, formatBytes(data->bytes))
                                .arg(elapsed));
        }
    } else {
        result = mapFailure(failure);
    }
    // Let go before a possible renewal, since the next round opens its own body at the position
    // the service then gives.
    m_device.reset();
    if (!retryWithNewToken(result))
        complete(result);
}

// Returns true when the file no longer is what the request describes; moment only completes the
// log line.
bool uploadinstance::changedSinceChecksum(const char *moment) const
{
    if (m_request->source_unchanged())
        return false;
    log().warn(QStringLiteral("[%1] file changed %2 => %3")
                   .arg(m_request->id)
                   .arg(QLatin1String(moment), m_request->data->local));
    return true;
}

// Returns true when a renewal is under way. The caller must then not complete the upload, because
// tokenRenewed() carries on with it.
bool uploadinstance::retryWithNewToken(const Error &result)
{
    if (result.code() != Error::AuthenticationError || m_aborted)
        return false;
    // One renewal per upload, so a service that keeps refusing tokens cannot make it loop. The
    // second refusal returns false and the caller completes with the authentication error.
    if (m_renewed) {
        // Its replacement is refused as well: the sign-in has to be renewed.
        log().warn(QStringLiteral("[%1] Renewed access token refused too").arg(m_request->id));
        m_store->renew(m_token, true, [](const QString &, const Error &) {});
        return false;
    }
    m_renewed = true;
    log().info(QStringLiteral("[%1] Access token refused, renewing it").arg(m_request->id));
    QPointer<uploadinstance> self(this);
    m_store->renew(m_token, false, [self](const QString &accessToken, const Error &error) {
        if (self)
            self->tokenRenewed(accessToken, error);
    });
    return true;
}

void uploadinstance::tokenRenewed(const QString &accessToken, const Error &error)
{
    // The watch keeps running during the renewal, so a time-out or an abort may have completed the
    // upload before this answer.
    if (m_completing)
        return;
    if (m_aborted) {
        complete(cancelled());
        return;
    }
    // Ends as an authentication error, unlike a failed first fetch, because the service has
    // already refused the old token.
    if (accessToken.isEmpty()) {
        complete(Error(Error::AuthenticationError, error.message()));
        return;
    }
    m_token = accessToken;
    m_lastActivity = currentTimeMs();
    // From the start: the service says again how much of the data it holds.
    sendAllocate();
}

QString uploadinstance::progressText() const
{
    if (!m_transfer || m_allocating)
        return QStringLiteral("Posting");
    // The number in brackets is the count at the last progress step; the one after it is read live
    // from the transfer.
    return QStringLiteral("Uploading (%3) %1/%2")
        .arg(m_transfer->sent.load())
        .arg(m_request->data->bytes)
        .arg(m_sent);
}

// With a request in flight this only cancels it, and the upload completes later, when the Done
// notice arrives. Without one it completes at once. A second call does nothing.
void uploadinstance::abort()
{
    if (m_aborted)
        return;
    // Set before the cancel, so that the finish method reads the ending as a cancel and no token
    // renewal follows.
    m_aborted = true;
    if (m_transfer) {
        log().debug(QStringLiteral("[%1] Aborting [%2] [%3]")
                        .arg(m_request->id)
                        .arg(progressText(), m_allocating ? logUrl(QUrl(m_allocateUrl)) : logUrl(m_dataUrl)));
        Hftp::CurlTransfers::instance().cancel(m_transfer);
        return;
    }
    log().warn(QStringLiteral("[%1] No abort possible [%2]").arg(m_request->id).arg(m_request->data->local));
    // Only the token answer can be outstanding here; it may never come.
    complete(cancelled());
}

void uploadinstance::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_watch.timerId())
        return;
    const qint64 silence = currentTimeMs() - m_lastActivity;
    // Silence of exactly the time-out is still allowed; the upload ends at the first tick that
    // finds more.
    if (silence <= m_timeoutMs)
        return;
    m_timedOut = true;
    log().warn(QStringLiteral("[%1] Timeout after %2s ").arg(m_request->id).arg(silence / 1000));
    m_watch.stop();
    if (m_transfer) {
        // The request is ended like an abort, which also rules out a token renewal. m_timedOut
        // then makes complete() report a time-out in place of the cancel.
        m_aborted = true;
        Hftp::CurlTransfers::instance().cancel(m_transfer);
    } else {
        // Without a transfer the watch can only be running during a token renewal, so no Done
        // notice will come to finish the upload.
        complete(Error(Error::Timeout, QString()));
    }
}

void uploadinstance::complete(const Error &error)
{
    if (m_completing)
        return;
    // From here on, later endings and late token answers are ignored.
    m_completing = true;
    m_result = m_timedOut ? Error(Error::Timeout, QString()) : error;
    m_watch.stop();
    m_report->end_time = currentTimeMs();
    // A failed upload still reports the bytes that left: m_sent covers those that no success path
    // has counted.
    m_report->transferred_bytes = qMax(m_report->transferred_bytes, m_sent);
    m_report->error = m_result;
    // Only transfers that reached the service say something about it.
    if (!m_xid.isEmpty() && m_result.code() != Error::Cancelled)
        hand_report(std::make_shared<uplr::report>(*m_report)); // a copy: the reply may still touch ours
    // Queued, so that the completion runs from the event loop and not inside the method that ended
    // the upload. If this object is destroyed first, the completion is not called.
    QMetaObject::invokeMethod(this, &uploadinstance::finishedRequest, Qt::QueuedConnection);
}

void uploadinstance::finishedRequest()
{
    Completion completion;
    // Moved into a local first, so the function being called is not a member that would go with
    // this object if the completion destroys it.
    std::swap(completion, m_completion);
    if (completion)
        completion(m_request, m_result);
}

} // namespace hupl
