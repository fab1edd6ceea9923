/*
 * Runs HTTP transfers side by side on one thread around a curl multi handle. submit() puts a
 * transfer in a locked list and wakes the loop in run(), which gives it an easy handle, lets curl
 * call the functions here for headers, body and upload, and finishes it with a Done notice.
 * cancel() and resume() only set atomic flags and wake the loop, which does the curl work itself.
 * Each TLS handshake is verified against the program's own certificates. Once stopped, the thread
 * is not started again, and later submissions end as cancelled.
 */
#include "curltransfers.h"

#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "sslverify.h"
#include "timeutils.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QSslCertificate>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <map>

namespace Hftp {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCURL"));
    return logger;
}

// A moving transfer tells its owner this often at most.
constexpr qint64 NoticeIntervalMs = 50;
// A body chunk the owner could not take yet (a disk that failed a write) is offered again after this.
constexpr qint64 BodyRetryMs = 5;
// Reset handles kept for later requests.
constexpr size_t MaxIdleHandles = 8;

// A steady clock for measuring intervals, so setting the system time neither stalls nor floods the
// notices. Its values must not be mixed with currentTimeMs(), which fills firstMovedMs.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QSslCertificate toCertificate(X509 *x509)
{
    // The first call only asks for the length. The second writes the bytes and moves the pointer
    // it is given, hence the separate variable.
    const int length = i2d_X509(x509, nullptr);
    if (length <= 0)
        return QSslCertificate();
    QByteArray der(length, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(x509, &out);
    return QSslCertificate(der, QSsl::Der);
}

// The X509 store of the program's trusted certificates, rebuilt when that list changes.
struct TrustStore
{
    QMutex mutex;
    X509_STORE *store = nullptr;
    int count = -1;

    ~TrustStore()
    {
        if (store)
            X509_STORE_free(store);
    }

    // A new reference, or null.
    X509_STORE *take()
    {
        const QList<QSslCertificate> trusted = sslverify::instance()->trusted();
        QMutexLocker lock(&mutex);
        if (!store || count != trusted.size()) {
            X509_STORE *fresh = X509_STORE_new();
            if (!fresh)
                return nullptr;
            for (const QSslCertificate &certificate : trusted) {
                const QByteArray der = certificate.toDer();
                const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
                X509 *x509 = d2i_X509(nullptr, &data, der.size());
                if (x509) {
                    // The store takes its own reference, so ours is released right after. A
                    // certificate that does not parse is left out and the others still count.
                    X509_STORE_add_cert(fresh, x509);
                    X509_free(x509);
                }
            }
            // This drops only our reference: a TLS context that is still using the old store keeps
            // it alive through its own.
            if (store)
                X509_STORE_free(store);
            store = fresh;
            count = trusted.size();
        }
        // The extra reference is for the caller, who passes it on to the TLS context; without it,
        // freeing that context would free the shared store.
        X509_STORE_up_ref(store);
        return store;
    }
};

TrustStore &trustStore()
{
    static TrustStore one;
    return one;
}

// OpenSSL's verification against the store, then our own chain check with the host name.
int verifyChain(X509_STORE_CTX *context, void *arg)
{
    auto *transfer = static_cast<CurlTransfer *>(arg);
    // The host is checked in the handshake itself, as the access layer's TLS does;
    // a failure there is a failed handshake, and only our own check below is a rejection.
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(context);
    const QByteArray host = transfer->host.toUtf8();
    // Names and literal IP addresses are matched against different certificate fields, so the host
    // is set by one call or the other. If it cannot be set, the handshake fails rather than going
    // on without a host check.
    const bool hostSet = QHostAddress(transfer->host).isNull()
        ? X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size())) == 1
        : X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1;
    if (!hostSet || X509_verify_cert(context) != 1)
        return 0;
    QList<QSslCertificate> chain;
    // The server's own certificate goes first. The untrusted list usually holds it as well, so the
    // loop leaves out its duplicate.
    chain.append(toCertificate(X509_STORE_CTX_get0_cert(context)));
    if (STACK_OF(X509) *untrusted = X509_STORE_CTX_get0_untrusted(context)) {
        for (int i = 0; i < sk_X509_num(untrusted); ++i) {
            X509 *x509 = sk_X509_value(untrusted, i);
            if (X509_cmp(x509, X509_STORE_CTX_get0_cert(context)) != 0)
                chain.append(toCertificate(x509));
        }
    }
    if (chain.first().isNull() || !verify_peer_chain(chain, transfer->host)) {
        // A non-empty text here also makes end() set tlsRefused, whichever code curl reports for
        // the failed handshake.
        transfer->chainRejected = chain.first().isNull() ? QStringLiteral("empty certificate chain")
                                                         : sslverify::instance()->last_error();
        X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

// Called by curl while it sets up a TLS connection, before the handshake. An error returned here
// ends the transfer without any verification being attempted.
CURLcode sslContext(CURL *, void *sslContext, void *arg)
{
    auto *context = static_cast<SSL_CTX *>(sslContext);
    X509_STORE *store = trustStore().take();
    if (!store)
        return CURLE_SSL_CERTPROBLEM;
    // Only the program's certificates: the system's CA folder is never consulted.
    SSL_CTX_set_cert_store(context, store);
    SSL_CTX_set_cert_verify_callback(context, verifyChain, arg);
    return CURLE_OK;
}

// Runs notify on the calling thread: the transfer thread, or the submitter's own when submit()
// comes after the stop.
void notice(CurlTransfer *transfer, CurlTransfer::Notice what)
{
    if (transfer->notify)
        transfer->notify(what);
}

// Reports movement at most once per interval. With chunks at 0, 20 and 60 ms, the first is
// reported at once, the second is passed over, and the third notice covers both. The owner reads
// the totals from the counters, so a skipped notice loses nothing.
void maybeProgress(CurlTransfer *transfer)
{
    const qint64 moved = transfer->received.load() + transfer->sent.load();
    if (moved == transfer->noticedBytes)
        return;
    // Set before the interval test, so the moment is recorded even when the notice itself is held
    // back.
    if (transfer->firstMovedMs.load() == 0)
        transfer->firstMovedMs = currentTimeMs();
    const qint64 now = nowMs();
    if (now - transfer->lastNoticeMs < NoticeIntervalMs)
        return;
    transfer->lastNoticeMs = now;
    transfer->noticedBytes = moved;
    notice(transfer, CurlTransfer::Notice::Progress);
}

// Curl calls this once per header line; returning anything but the line's length aborts the
// transfer. The byte count runs on over interim blocks, so many small ones cannot get past the
// limit.
size_t onHeader(char *data, size_t size, size_t count, void *arg)
{
    auto *transfer = static_cast<CurlTransfer *>(arg);
    const size_t n = size * count;
    transfer->headerBytes += qint64(n);
    if (transfer->headerBytes > transfer->maxHeaderBytes) {
        transfer->headerOverflow = true;
        return 0;
    }
    const QByteArray line = QByteArray(data, int(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new header block (after a 100 Continue): what came before was interim.
        transfer->replyHeaders.clear();
        // "HTTP/1.1 206 Partial Content" gives 206; a status line without a second word gives 0.
        const QList<QByteArray> parts = line.split(' ');
        transfer->status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        transfer->headersDone = false;
        return n;
    }
    if (!line.isEmpty()) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            transfer->replyHeaders.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        return n;
    }
    // The empty line ends an interim block here, so the owner is not asked yet and the final block
    // is still to come.
    if (transfer->status >= 100 && transfer->status < 200)
        return n;
    transfer->headersDone = true;
    transfer->mode = transfer->onResponse ? transfer->onResponse(transfer->status, transfer->replyHeaders)
                                          : CurlTransfer::BodyMode::Accept;
    if (transfer->mode == CurlTransfer::BodyMode::Stop) {
        transfer->stoppedByOwner = true;
        return 0;
    }
    return n;
}

size_t onWrite(char *data, size_t size, size_t count, void *arg)
{
    auto *transfer = static_cast<CurlTransfer *>(arg);
    const size_t n = size * count;
    if (transfer->cancel.load())
        return 0;
    switch (transfer->mode) {
    case CurlTransfer::BodyMode::Stop:
        transfer->stoppedByOwner = true;
        return 0;
    case CurlTransfer::BodyMode::Collect:
        // Beyond the cap the bytes are dropped but still reported as taken, so the request runs to
        // its normal end and the connection is not cut.
        if (transfer->collected.size() < transfer->maxCollectedBytes)
            transfer->collected.append(data, int(qMin<size_t>(n, transfer->maxCollectedBytes)));
        return n;
    case CurlTransfer::BodyMode::Accept:
        break;
    }
    // Tested before onBody, so a chunk held back for lack of allowance never reaches the owner
    // twice. With 10,000 left, a chunk of 16,384 is taken and leaves -6,384; a grant of 5,000 then
    // gives -1,384 and the next chunk still waits.
    if (transfer->throttled && transfer->allowance.load() <= 0) {
        // The exchange lets one notice through per spell of starvation; no further one goes out
        // until the flag has been cleared.
        if (!transfer->starved.exchange(true))
            notice(transfer, CurlTransfer::Notice::Starved);
        return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer->onBody) {
        switch (transfer->onBody(data, n)) {
        case CurlTransfer::BodyResult::Taken:
            break;
        case CurlTransfer::BodyResult::Stop:
            transfer->stoppedByOwner = true;
            return 0;
        case CurlTransfer::BodyResult::Later:
            // Paused, not slept: the loop offers the chunk again while the others go on.
            transfer->retryAtMs = nowMs() + BodyRetryMs;
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    if (transfer->throttled)
        transfer->allowance -= qint64(n);
    // Counted only once the owner has taken the chunk; one put off for later comes through here
    // again and would otherwise be counted twice.
    transfer->received += qint64(n);
    maybeProgress(transfer);
    return n;
}

size_t onRead(char *buffer, size_t size, size_t count, void *arg)
{
    auto *transfer = static_cast<CurlTransfer *>(arg);
    if (transfer->cancel.load())
        return CURL_READFUNC_ABORT;
    if (!transfer->onRead)
        return 0;
    // Unlike the download side, the allowance is not looked at here: onRead decides and answers -2
    // to pause. Any other negative value stops the transfer, and 0 ends the body.
    const qint64 n = transfer->onRead(buffer, size * count);
    if (n == -2) {
        if (!transfer->starved.exchange(true))
            notice(transfer, CurlTransfer::Notice::Starved);
        return CURL_READFUNC_PAUSE;
    }
    if (n < 0) {
        transfer->stoppedByOwner = true;
        return CURL_READFUNC_ABORT;
    }
    transfer->sent += n;
    maybeProgress(transfer);
    return size_t(n);
}

int onSeek(void *arg, curl_off_t offset, int origin)
{
    auto *transfer = static_cast<CurlTransfer *>(arg);
    if (origin != SEEK_SET || !transfer->onSeek || !transfer->onSeek(qint64(offset)))
        return CURL_SEEKFUNC_CANTSEEK;
    // The counter goes back with the body, so bytes sent a second time are not added on top of the
    // first attempt.
    transfer->sent = qint64(offset);
    return CURL_SEEKFUNC_OK;
}

// Curl calls this regularly even when no bytes move, so a cancel also ends a transfer stuck in
// connecting or waiting. A non-zero answer aborts it.
int onProgress(void *arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<CurlTransfer *>(arg);
    return transfer->cancel.load() ? 1 : 0;
}

// What a running handle points into: curl copies neither the header list nor the error buffer, so
// this must outlive the handle's use of them. It is held by unique_ptr, so its address stays the
// same when it moves into the map.
struct Active
{
    std::shared_ptr<CurlTransfer> transfer;
    curl_slist *headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

} // namespace

// The mutex guards incoming and the two stop flags. The active and idle handles are touched only
// by run() on the transfer thread and need no lock.
struct CurlTransfers::Private
{
    QMutex mutex;
    std::vector<std::shared_ptr<CurlTransfer>> incoming;
    bool stopping = false;
    bool stopped = false;
    std::thread thread;
    CURLM *multi = nullptr;
    std::map<CURL *, std::unique_ptr<Active>> active;
    // Ended handles, reset for the next request: a fresh handle per small
    // file cost its allocations and buffers each time.
    std::vector<CURL *> idle;
};

CurlTransfers &CurlTransfers::instance()
{
    // Never destroyed: static destruction runs after OpenSSL's own clean-up,
    // so the thread is stopped by shutdown(), not by a destructor.
    static CurlTransfers *one = new CurlTransfers;
    return *one;
}

CurlTransfers::CurlTransfers()
    : d(std::make_unique<Private>())
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // No connection cap: a transfer queued inside curl would show no
    // progress and time out at its owner while others run.
    d->multi = curl_multi_init();
}

CurlTransfers::~CurlTransfers()
{
    // Normally stopped by shutdown(); a thread still running here would outlive its objects.
    stop();
    curl_multi_cleanup(d->multi);
}

void CurlTransfers::shutdown()
{
    instance().stop();
}

void CurlTransfers::stop()
{
    {
        QMutexLocker lock(&d->mutex);
        if (d->stopped)
            return;
        d->stopping = true;
        // Set under the same lock that submit() takes, so no transfer can start a new thread once
        // the stop has begun.
        d->stopped = true;
    }
    wake();
    // Joined without the lock, because the loop takes it on every turn and could otherwise never
    // reach its end. Calling this on the transfer thread itself would be a join on itself.
    if (d->thread.joinable())
        d->thread.join();
}

void CurlTransfers::wake()
{
    // The one multi call curl allows from another thread while the loop polls. A wake-up sent
    // between two polls is kept, and the next poll returns at once.
    curl_multi_wakeup(d->multi);
}

void CurlTransfers::submit(const std::shared_ptr<CurlTransfer> &transfer)
{
    {
        QMutexLocker lock(&d->mutex);
        if (!d->stopped) {
            // Others still waiting: the loop was woken for them and takes this one too.
            const bool woken = !d->incoming.empty();
            d->incoming.push_back(transfer);
            // The thread starts with the first transfer, so a program that submits none never has
            // one.
            if (!d->thread.joinable()) {
                d->thread = std::thread([this] { run(); });
                // A program without the API set-up's shutdown still ends the thread before exit.
                if (QCoreApplication::instance())
                    qAddPostRoutine(CurlTransfers::shutdown);
            }
            if (!woken)
                wake();
            return;
        }
    }
    // After the stop there is no loop to finish the transfer, so it ends here as cancelled and the
    // owner still gets its Done, before submit() returns.
    transfer->cancelled = true;
    transfer->curlCode = CURLE_ABORTED_BY_CALLBACK;
    notice(transfer.get(), CurlTransfer::Notice::Done);
}

void CurlTransfers::cancel(const std::shared_ptr<CurlTransfer> &transfer)
{
    // The flag is set before the wake-up. The other way round, the loop could wake, see nothing
    // and poll again for up to a second.
    transfer->cancel.store(true);
    wake();
}

void CurlTransfers::resume(const std::shared_ptr<CurlTransfer> &transfer)
{
    transfer->resumeWanted.store(true);
    wake();
}

void CurlTransfers::run()
{
    auto start = [this](const std::shared_ptr<CurlTransfer> &transfer) {
        CURL *easy = nullptr;
        // Ended handles were reset in end(), so every option is set anew below and nothing carries
        // over from the previous request.
        if (!d->idle.empty()) {
            easy = d->idle.back();
            d->idle.pop_back();
        } else {
            easy = curl_easy_init();
        }
        if (!easy) {
            transfer->curlCode = CURLE_OUT_OF_MEMORY;
            transfer->errorText = QStringLiteral("Unable to start a transfer");
            notice(transfer.get(), CurlTransfer::Notice::Done);
            return;
        }
        auto entry = std::make_unique<Active>();
        entry->transfer = transfer;
        CurlTransfer *t = transfer.get();
        for (const QByteArray &header : qAsConst(t->headers))
            entry->headers = curl_slist_append(entry->headers, header.constData());
        // No "Expect: 100-continue" round trip before a body.
        entry->headers = curl_slist_append(entry->headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, t->url.constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, entry->headers);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        // Curl must not use signals for its timeouts here, as they would hit a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, entry->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
        // Curl calls the progress function only when this is off, and a cancel during an idle
        // phase depends on it.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
        // A redirect is not followed; its status and headers go to onResponse like those of any
        // other reply.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, t);
        // Sessions are not resumed: each handshake passes the chain check.
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        // Always set: an empty string tells curl to connect directly, while leaving the option out
        // would let it pick up a proxy from the environment.
        curl_easy_setopt(easy, CURLOPT_PROXY, t->proxy.constData());
        if (!t->proxyUser.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, t->proxyUser.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, t->proxyPassword.constData());
        }
        if (t->bufferSize > 0)
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(t->bufferSize));
        if (t->post) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, t);
            if (t->onSeek) {
                curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onSeek);
                curl_easy_setopt(easy, CURLOPT_SEEKDATA, t);
            }
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->uploadSize));
            // Larger reads made the body wait: 512 KiB gave 0.57x curl -T, 64 KiB 0.81x.
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024);
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        // Dating the last notice to the start holds the first progress back for a full interval,
        // so a transfer that ends within 50 ms sends only Done.
        if (!t->noticeFirstMove)
            t->lastNoticeMs = nowMs();
        d->active.emplace(easy, std::move(entry));
        curl_multi_add_handle(d->multi, easy);
    };

    auto end = [this](CURL *easy, CURLcode code, bool cancelled) {
        auto it = d->active.find(easy);
        if (it == d->active.end())
            return;
        // The entry keeps the transfer alive to the end of this function, even if the owner lets
        // go of it meanwhile.
        std::unique_ptr<Active> entry = std::move(it->second);
        d->active.erase(it);
        curl_multi_remove_handle(d->multi, easy);
        CurlTransfer *t = entry->transfer.get();
        long status = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
            t->status = int(status);
        t->curlCode = int(code);
        // A cancel that arrives just as curl finishes still counts, so the owner may see cancelled
        // together with a curl code of success.
        t->cancelled = cancelled || t->cancel.load();
        t->errorText = entry->errorBuffer[0] ? QString::fromUtf8(entry->errorBuffer)
                                             : QString::fromUtf8(curl_easy_strerror(code));
        // Curl only knows that a callback refused data, so its own text would hide the real
        // reason.
        if (t->headerOverflow)
            t->errorText = QStringLiteral("Reply headers too large");
        t->tlsRefused = code == CURLE_PEER_FAILED_VERIFICATION || !t->chainRejected.isEmpty();
        if (code != CURLE_OK)
            log().trace(QStringLiteral("Transfer ended: curl %1 [%2], status %3")
                            .arg(int(code))
                            .arg(t->errorText)
                            .arg(t->status));
        if (d->idle.size() < MaxIdleHandles) {
            // The reset clears the handle's pointers to the header list, the error buffer and the
            // transfer, and so comes before these are freed. Open connections belong to the multi
            // handle and stay usable for later requests.
            curl_easy_reset(easy);
            d->idle.push_back(easy);
        } else {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(entry->headers);
        // Sent last, because the owner may read all result fields as soon as it arrives.
        notice(t, CurlTransfer::Notice::Done);
    };

    for (;;) {
        std::vector<std::shared_ptr<CurlTransfer>> fresh;
        bool stopping;
        {
            QMutexLocker lock(&d->mutex);
            // Swapping keeps the lock short: transfers are started and owners notified without it,
            // so submit() is not held up.
            fresh.swap(d->incoming);
            stopping = d->stopping;
        }
        if (stopping) {
            // These were never started and have no handle, so they are finished here; the running
            // ones are ended after the loop.
            for (const auto &transfer : fresh) {
                transfer->cancelled = true;
                transfer->curlCode = CURLE_ABORTED_BY_CALLBACK;
                notice(transfer.get(), CurlTransfer::Notice::Done);
            }
            break;
        }
        for (const auto &transfer : fresh)
            start(transfer);

        // Collected first and ended afterwards, since end() removes entries from the map this loop
        // is walking through.
        std::vector<CURL *> cancelled;
        const qint64 now = nowMs();
        for (auto &pair : d->active) {
            CurlTransfer *t = pair.second->transfer.get();
            if (t->cancel.load()) {
                cancelled.push_back(pair.first);
                continue;
            }
            const bool retryDue = t->retryAtMs > 0 && t->retryAtMs <= now;
            // Cleared before the unpause, which may offer the kept chunk to onWrite straight away.
            // If that asks for another delay, the new time must not be wiped out.
            if (retryDue)
                t->retryAtMs = 0;
            if (t->resumeWanted.exchange(false) || retryDue)
                curl_easy_pause(pair.first, CURLPAUSE_CONT);
        }
        for (CURL *easy : cancelled)
            end(easy, CURLE_ABORTED_BY_CALLBACK, true);

        int running = 0;
        curl_multi_perform(d->multi, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(d->multi, &left)) {
            // Both values are passed by copy, as the message is no longer valid once end() has
            // removed the handle.
            if (message->msg == CURLMSG_DONE)
                end(message->easy_handle, message->data.result, false);
        }
        // The longest sleep; sockets, curl's own timers and a wake-up end it sooner. The loop
        // below shortens it to the nearest due time: a retry 3 ms away gives 3, and one already
        // overdue gives 0.
        qint64 waitMs = 1000;
        for (const auto &pair : d->active) {
            CurlTransfer *t = pair.second->transfer.get();
            if (!t->noticeFirstMove && t->noticedBytes == 0) {
                // Its first progress was held back: it goes once due, moving or not.
                maybeProgress(t);
                // When bytes moved 20 ms after the start, the wait is cut to the remaining 30 ms,
                // so the held-back progress goes out on time even if nothing more arrives.
                if (t->noticedBytes == 0 && t->firstMovedMs.load() > 0)
                    waitMs = qBound<qint64>(0, t->lastNoticeMs + NoticeIntervalMs - nowMs(), waitMs);
            }
            const qint64 at = t->retryAtMs;
            if (at > 0)
                waitMs = qBound<qint64>(0, at - nowMs(), waitMs);
        }
        curl_multi_poll(d->multi, nullptr, 0, int(waitMs), nullptr);
    }

    // Each call removes its entry from the map, so this ends. It comes before the idle handles are
    // freed because end() may still add to them.
    while (!d->active.empty())
        end(d->active.begin()->first, CURLE_ABORTED_BY_CALLBACK, true);
    for (CURL *easy : d->idle)
        curl_easy_cleanup(easy);
    d->idle.clear();
    log().trace(QStringLiteral("Transfer thread stopped"));
}

// Fills the request part of a transfer from a Qt request: address, host, headers and proxy.
// Method, body size and callbacks are left to the caller.
void CurlTransfers::describe(CurlTransfer &transfer, const QNetworkRequest &request)
{
    const QUrl url = request.url();
    transfer.url = url.toEncoded();
    transfer.host = url.host(QUrl::FullyDecoded);
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names) {
        // Curl writes this header itself from uploadSize; copying it would send it twice.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        // "Name:" with nothing after it tells curl to leave the header out;
        // "Name;" sends it empty, as Qt does.
        const QByteArray value = request.rawHeader(name);
        transfer.headers.append(value.isEmpty() ? name + ';' : name + ": " + value);
    }
    const QList<QNetworkProxy> proxies
        = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url, QNetworkProxyQuery::UrlRequest));
    // The first HTTP or SOCKS5 proxy offered is used. With none in the list the proxy stays empty,
    // which means a direct connection.
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.type() != QNetworkProxy::HttpProxy && proxy.type() != QNetworkProxy::Socks5Proxy)
            continue;
        const QByteArray scheme = proxy.type() == QNetworkProxy::HttpProxy ? "http://" : "socks5h://";
        const QString host = proxy.hostName().contains(QLatin1Char(':'))
            ? QLatin1Char('[') + proxy.hostName() + QLatin1Char(']')
            : proxy.hostName();
        transfer.proxy = scheme + QUrl::toAce(host) + ':' + QByteArray::number(proxy.port());
        transfer.proxyUser = proxy.user().toUtf8();
        transfer.proxyPassword = proxy.password().toUtf8();
        return;
    }
}

// Translates a curl result into Qt's error codes. The cancelled flag is looked at first, so it
// outweighs whatever code the transfer ended with.
QNetworkReply::NetworkError CurlTransfers::networkError(int curlCode, bool cancelled)
{
    if (cancelled)
        return QNetworkReply::OperationCanceledError;
    switch (CURLcode(curlCode)) {
    case CURLE_OK:
        return QNetworkReply::NoError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
        return QNetworkReply::SslHandshakeFailedError;
    // A connection lost mid-body: the body is never rewound and sent again.
    case CURLE_SEND_FAIL_REWIND:
        return QNetworkReply::ContentReSendError;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return QNetworkReply::RemoteHostClosedError;
    // Also reached without the cancelled flag, for example when onRead stops an upload.
    case CURLE_ABORTED_BY_CALLBACK:
        return QNetworkReply::OperationCanceledError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return QNetworkReply::ProtocolFailure;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QNetworkReply::ProtocolUnknownError;
    // A download stopped by onResponse or onBody ends up here as well, because curl reports it as
    // a write error; stoppedByOwner tells it apart from a network failure.
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace Hftp
