#pragma once

#include "callrelay.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>

namespace Hftp {

// One bulk HTTP request (a file's body in or out) run by the transfer thread
// (CurlTransfers). The owner fills the request part and the callbacks, then
// submits it; from then on the callbacks run on the transfer thread, the
// result fields are written there, and the owner reads them only after its
// done notice arrived.
//
//   filled --submit--> running --headers--> body (accept | collect | stop) --> done
//   running/body: paused while a throttled transfer has no allowance; resume() continues it
//   body: paused a few milliseconds while onBody says Later, then offered the same bytes again
//   any state --cancel--> done (cancelled)
struct CurlTransfer
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    enum class BodyMode { Accept, Collect, Stop };
    // Of a body chunk: written, the end of the transfer, or not taken yet
    // (curl keeps it and offers it again shortly, without holding the other transfers).
    enum class BodyResult { Taken, Stop, Later };
    enum class Notice { Progress, Starved, Done };

    // Request.
    QByteArray url;
    QList<QByteArray> headers; // "Name: value"
    bool post = false;
    qint64 uploadSize = -1; // POST body length
    QByteArray proxy; // curl proxy URL; empty for a direct connection
    QByteArray proxyUser;
    QByteArray proxyPassword;
    QString host; // the host the certificate chain must name
    int bufferSize = 0; // receive chunk bound, 0 for curl's default
    qint64 maxHeaderBytes = 64 * 1024;
    int maxCollectedBytes = 1 << 20; // of an error page

    // Called on the transfer thread once the final header block is in.
    std::function<BodyMode(int status, const Headers &headers)> onResponse;
    // Body bytes while BodyMode::Accept.
    std::function<BodyResult(const char *data, size_t size)> onBody;
    // Upload body: fills buffer, returns bytes (0 at the end), -1 to stop, -2 to pause.
    std::function<qint64(char *buffer, size_t size)> onRead;
    // Upload body back to an offset, for a request curl sends again on a fresh
    // connection (the reused one had closed); unset, such a request fails.
    std::function<bool(qint64 offset)> onSeek;
    // Progress, starvation and the end, posted by the owner to its own thread.
    std::function<void(Notice)> notify;
    // The first progress goes at once. Unset, it waits the notice interval
    // like the later ones: a request that ends sooner tells only its end, one
    // wake-up of the owner instead of two, and firstMovedMs says when it moved.
    bool noticeFirstMove = true;

    // Throttling: a chunk is taken only while the allowance is positive; what
    // a taken chunk goes past it is owed by later grants.
    bool throttled = false;
    std::atomic<qint64> allowance { 0 };
    std::atomic<bool> starved { false };

    // Control from the owner's thread (through CurlTransfers).
    std::atomic<bool> cancel { false };
    std::atomic<bool> resumeWanted { false };

    // Live counters, readable at any time.
    std::atomic<qint64> received { 0 };
    std::atomic<qint64> sent { 0 };
    std::atomic<qint64> firstMovedMs { 0 }; // ms since 1970 when the first bytes moved

    // Result, complete when Notice::Done arrives.
    int status = 0;
    Headers replyHeaders;
    int curlCode = 0;
    QString errorText;
    QString chainRejected; // why our chain check refused the server
    QByteArray collected; // an error page's body
    bool stoppedByOwner = false; // onResponse or onBody said Stop
    bool headerOverflow = false;
    bool cancelled = false;
    bool refused = false; // never sent: network access is disabled
    bool tlsRefused = false; // the server's certificate chain failed a check

    // Transfer-thread state.
    qint64 headerBytes = 0;
    BodyMode mode = BodyMode::Accept;
    bool headersDone = false;
    qint64 lastNoticeMs = 0;
    qint64 noticedBytes = 0;
    qint64 retryAtMs = 0; // a chunk onBody left for later is offered again then
};

// Carries a transfer's notices to the owner's thread while the owner lives.
class CurlRelay : public CallRelay
{
public:
    using CallRelay::CallRelay;
};

} // namespace Hftp
