#pragma once

#include "error.h"
#include "records/allocation.h"
#include "records/uploadreport.h"
#include "records/uploadrequest.h"

#include <QBasicTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace Hftp {
class CurlRelay;
struct CurlTransfer;
class TokenSource;
} // namespace Hftp

namespace hupl {

struct failed_reply;
class uploadbody;
class uploadobserver;

// Carries one request through the upload interface: a token, the allocate
// request and, when the service wants data, one data request from the
// service's resume position. The completion runs once, from the event loop.
// Both requests run on the transfer thread (CurlTransfers); the data request
// streams from the file.
//
//   created --start--> token --valid--> allocating --202/207--> sending --200/204--> done
//                        |                  |--200/201--> done      |--other--> done(mapped)
//                        |                  |   (DataChanged when the file moved on since its checksum)
//                        |                  +--other--> done(mapped)
//   sending --file changed while it is read--> done(DataChanged; the body ends unfinished)
//   allocating/sending --401, first time--> renewing the token --new token--> allocating
//                     --401 after the renewal--> done(AuthenticationError)
//   any --abort--> done(Cancelled)   any in flight --silence > timeout--> done(Timeout)
class uploadinstance : public QObject
{
    Q_OBJECT

public:
    using Completion = std::function<void(uploadrequest_ptr, Error)>;
    using Decorator = std::function<void(QNetworkRequest &)>;

    // Process-wide; tests shorten them.
    struct Timing
    {
        int watchIntervalMs = 2000;
        qint64 defaultTimeoutMs = 60000;
    };
    static void set_timing(const Timing &timing);
    static Timing timing();

    uploadinstance(uploadrequest_ptr request, std::shared_ptr<uploadobserver> observer,
        std::shared_ptr<Hftp::TokenSource> store, QString allocateUrl, Decorator decorate);
    ~uploadinstance() override;

    void start(Completion completion);
    // Effective once.
    void abort();

    const uploadrequest_ptr &request() const { return m_request; }
    // Bytes of the data request handed to the network so far.
    qint64 sent() const { return m_sent; }

    // Twelve decimal digits, new for every request.
    static QString make_id();

public slots:
    void progress(qlonglong completed, qlonglong total);
    void finishedRequest();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void tokenArrived(const QString &accessToken, const Error &error);
    // A token the service refused is renewed once per transfer; false when
    // the result stands.
    bool retryWithNewToken(const Error &result);
    void tokenRenewed(const QString &accessToken, const Error &error);
    void sendAllocate();
    void allocateFinished();
    // Hands a filled transfer to the transfer thread; its notices come back here.
    void submit(const std::shared_ptr<Hftp::CurlTransfer> &transfer);
    failed_reply failureOf(const Hftp::CurlTransfer &transfer, const QString &step);
    void sendData(const allocation_ptr &alloc);
    void dataFinished();
    void transferNotice(const Hftp::CurlTransfer *transfer, int notice);
    // The current request's bytes moved.
    void moved();
    void complete(const Error &error);
    Error cancelled() const;
    // The end of a reply that is neither success nor a cancellation.
    Error mapFailure(failed_reply failure) const;
    // A reply that ended by a cancel: Cancelled for our abort, else Timeout.
    bool endedByCancel(QNetworkReply::NetworkError network, bool tlsFailed, Error *result) const;
    QNetworkRequest baseRequest(const QUrl &url);
    // Logs "[id] file changed <moment> => path" when it did.
    bool changedSinceChecksum(const char *moment) const;
    QString progressText() const;
    static QString logUrl(const QUrl &url);

    uploadrequest_ptr m_request;
    std::shared_ptr<uploadobserver> m_observer;
    std::shared_ptr<Hftp::TokenSource> m_store;
    Completion m_completion;
    Decorator m_decorate;
    // Read on the transfer thread while the data request runs.
    std::shared_ptr<uploadbody> m_device;
    // The allocate request while m_allocating, else the data request.
    std::shared_ptr<Hftp::CurlTransfer> m_transfer;
    std::shared_ptr<Hftp::CurlRelay> m_relay;
    QUrl m_dataUrl;
    bool m_aborted = false;
    bool m_timedOut = false;
    bool m_completing = false;
    bool m_renewed = false;
    bool m_allocating = false;
    bool m_moveNoticed = false; // a progress of the current request was handled
    Error m_result;
    QBasicTimer m_watch;
    qint64 m_timeoutMs = 0;
    qint64 m_lastActivity = 0;
    qint64 m_sent = 0;
    qint64 m_sentAt = 0;
    qint64 m_resumePos = 0;
    QString m_allocateUrl;
    QString m_xid;
    QString m_token;
    std::shared_ptr<uplr::report> m_report = std::make_shared<uplr::report>();
};

} // namespace hupl
