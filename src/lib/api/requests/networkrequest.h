#pragma once

#include "error.h"
#include "errorreply.h"
#include "serverpath.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <functional>
#include <memory>

class HNetworkAccessManager;
class QIODevice;
class QTimer;

namespace Hftp {

struct CurlTransfer;
class CurlRelay;
class DownloadThrottle;
class TokenSource;

// How a reply ended, as both the Qt access layer and the transfer thread
// report it: the one input of the status and error mapping.
struct TransferOutcome
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QUrl url;
    QString chainRejected; // set when our chain check refused the server
    bool refused = false; // the access layer refused to send (network disabled)
};

// Base of every call of the service's XML/REST interface: one task sends one
// request (retried when a subclass allows it) and ends with exactly one
// queued finished(id). Lives on the thread that made it and uses that
// thread's access object.
//
//   created --start()--> started --token/send--> running --reply ends--> mapped
//      |                    |                       |                     |
//      |                    +-- no token / refused -+---- abort/timeout ---+
//      |                                                                   v
//      +------------- start failed (creator finishes) ----------------> finished
//                                   mapped --retry()--> prepareRetry() --> started
class NetworkRequest : public QObject
{
    Q_OBJECT

public:
    NetworkRequest(const ServerPath &target, HNetworkAccessManager *access, QObject *parent, int readMode,
        DownloadThrottle *throttle);
    ~NetworkRequest() override;

    virtual QString description() const = 0;
    // NoError when the request is under way (or waits for its token).
    virtual Error start() = 0;
    virtual QHash<QString, QString> metadata() const;
    // A subclass returns its local path; checked for characters a request path cannot hold.
    virtual QString extraText() const;

    int id() const { return m_requestId; }
    Error lastError() const { return m_error; }
    QString errorMessage() const { return m_error.message(); }
    // The reply body of tasks that keep it (GET and POST tasks).
    virtual QByteArray data() const;
    int httpStatus() const { return m_httpStatus; }
    // Raw headers of the last reply, names and values lower-cased.
    QHash<QString, QString> replyHeaders() const { return m_replyHeaders; }
    const ErrorReply &errorReply() const { return m_errorReply; }
    const ServerPath &target() const { return m_target; }
    QString xId() const { return m_xId; }
    bool isFinished() const { return m_finished; }
    // True while a request waits for its token or for its reply.
    bool hasRequestInFlight() const { return !m_reply.isNull() || m_transfer || m_awaitingToken; }
    // The signed-in user of this task's token source.
    QString username() const;

    // Ignored when seconds is not positive; a second call only changes the limit.
    void setTimeout(int seconds);
    // Restarts the activity clock (long parses keep a reply from timing out).
    void touch();

    void setError(const Error &error);
    void setServiceError(const ErrorReply &reply, const QString &url);
    void setErrorCode(int code);

    // Ends the task: one queued finished(id); later calls only warn.
    void finish();

    // The error code a failed outcome maps to, before the service's error
    // body is read (HfsError stands for "read the body"); NoError for a success.
    static Error::ErrorType failureCode(const TransferOutcome &outcome, bool aborted, bool timedOut);

    // Length of one timeout "second" in milliseconds (tests shorten it).
    static void setSecondLength(int milliseconds);
    static int secondLength();

signals:
    void streamed(QByteArray data);
    void progress(qlonglong sofar, qlonglong total);
    void finished(int id);

public slots:
    // The owner gives up: the task ends Cancelled and sends nothing more.
    virtual void abort();

private slots:
    void networkFinished();
    void sslerror(QList<QSslError> errors);
    void error(QNetworkReply::NetworkError err);
    void readyRead();
    void progress_update(qlonglong, qlonglong);
    void timeoutTick();

protected:
    // Runs after every reply once its status is mapped; may rewrite the error.
    virtual void afterReply();
    // The whole body of a reply with status 200, 201 or 206.
    virtual void parseData(QByteArray data) = 0;
    // One chunk of a reply read in chunks (readMode 2).
    virtual void addData(QByteArray data);
    virtual bool retry();
    // Resets the per-attempt state; does not send again (an override calls start()).
    virtual void prepareRetry();
    // Each tick while the reply has been silent for over 10 s.
    virtual void onIdle();
    // Stops the reply in flight for the task's own reasons (a timeout, a body
    // it refuses): unlike abort(), the outcome is mapped and may be retried.
    void stopReply();
    bool isCancelled() const { return m_cancelled; }

    QNetworkRequest buildRequest(const QUrl &url);
    QNetworkRequest makeRequest(const QString &path, const QHash<QString, QString> &query, bool hfsPrefix);

    Error getWithToken(const QNetworkRequest &request);
    Error postFormWithToken(const QNetworkRequest &request, const QByteArray &body);
    Error postDataWithToken(
        const QNetworkRequest &request, const QString &contentType, const QByteArray &body);
    Error postDeviceWithToken(
        const QNetworkRequest &request, QIODevice *source, std::function<void(Error)> done);
    // A GET whose body streams through the transfer thread into the
    // transfer's callbacks (set by the caller; error pages are kept here).
    Error getTransferWithToken(const QNetworkRequest &request, std::shared_ptr<CurlTransfer> transfer);
    // Bytes moved by the transfer in flight (on this thread, between notices).
    virtual void transferProgress(const CurlTransfer &transfer);
    Error getWithoutToken(const QNetworkRequest &request);
    Error Send(QNetworkReply *reply);

    HNetworkAccessManager *accessManager() const;
    // The reply in flight, null between replies (its status and headers while the body arrives).
    QNetworkReply *currentReply() const { return m_reply.data(); }
    int attempts() const { return m_attempts; }
    int retryLimit() const { return m_retryLimit; }
    void setRetryLimit(int limit) { m_retryLimit = limit; }
    qint64 tlsTime() const { return m_tlsTime; }

private:
    enum class Method { Get, PostBody, PostDevice, Transfer };

    Error sendWithToken(Method method, QNetworkRequest request, const QByteArray &body, QIODevice *source,
        std::function<void(Error)> done);
    void tokenArrived(const QString &token, const Error &tokenError);
    void mapOutcome(const TransferOutcome &outcome, const QByteArray &body);
    void mapLock(int status, const QByteArray &body);
    void mapServiceError(const TransferOutcome &outcome, const QByteArray &body);
    void logReply(const TransferOutcome &outcome);
    static TransferOutcome outcomeOf(QNetworkReply *reply);
    Error sendTransfer(const QNetworkRequest &request);
    void transferNotice(const CurlTransfer *transfer, int notice);
    void transferFinished();
    void grantTransfer();
    void topUpTransfer();
    void replyReleased();
    qint64 silentSeconds() const;

    QNetworkRequest m_request;
    QHash<QString, QString> m_replyHeaders;
    std::unique_ptr<TokenSource> m_tokenSource;
    qint64 m_tlsTime = 0;
    Error m_error;
    ErrorReply m_errorReply;
    int m_readMode = 0;
    int m_httpStatus = 0;
    int m_timeout = 0;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_activity;
    QElapsedTimer m_sendClock;
    int m_attempts = 0;
    int m_retryLimit = 0;
    int m_requestId = 0;
    bool m_finished = false;
    QString m_xId;
    QPointer<DownloadThrottle> m_throttle;
    bool m_timedOut = false;
    bool m_aborted = false;
    bool m_cancelled = false;
    QPointer<QNetworkReply> m_reply;
    // The transfer in flight on the transfer thread, and one waiting for its token.
    std::shared_ptr<CurlTransfer> m_transfer;
    std::shared_ptr<CurlTransfer> m_pendingTransfer;
    // Carries the transfer thread's notices here while this object lives.
    std::shared_ptr<CurlRelay> m_relay;
    // Owners free their manager as they end; a request still waiting for its
    // token then finds none instead of a freed one.
    QPointer<HNetworkAccessManager> m_access;
    ServerPath m_target;
    bool m_sent = false;
    bool m_finishedSeen = false;
    // The body of a failed chunked reply, kept for the outcome instead of handed on.
    QByteArray m_errorBody;

    // The request waiting for its token.
    bool m_awaitingToken = false;
    Method m_pendingMethod = Method::Get;
    QByteArray m_pendingBody;
    QPointer<QIODevice> m_pendingSource;
    std::function<void(Error)> m_pendingDone;
};

} // namespace Hftp
