#pragma once

#include "error.h"
#include "htoken.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class HNetworkAccessManager;
class QNetworkReply;

namespace Hftp {
class TokenSource;
}

// Hands out the service's older one-time token. Waiting callers are batched:
// one sign-in token, one exchange request, one answer for all of them. Every
// batch gets a token of its own exchange: none is handed out twice.
//
//   idle --request--> waiting --push--> exchanging (sign-in token, then GET)
//   exchanging --reply / failure / deadline abort--> idle (all in flight answered)
//   requests arriving while exchanging join it at the next push
class TokenStore : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(HToken, Error)>;
    using UserNameSource = std::function<QString()>;

    struct Timing
    {
        int tickMs = 1000;
        int deadlineMs = 10000;
        std::function<qint64()> now; // milliseconds since 1970; the system clock when empty
    };

    // Makes the process-wide store once (later calls keep it) in the calling
    // thread, where callbacks then run.
    static TokenStore *create(UserNameSource userName);
    static TokenStore *instance();

    explicit TokenStore(UserNameSource userName);
    TokenStore(UserNameSource userName, Timing timing, QObject *parent = nullptr);
    ~TokenStore() override;

    // Safe from any thread. A second request under a key still waiting is
    // refused at once with AlreadyStarted; the first is answered normally.
    void request(int key, Callback callback);

    bool exchanging() const;

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void push();
    void finished();

private:
    struct Request
    {
        Callback callback;
    };
    using Table = QHash<int, std::shared_ptr<Request>>;

    void tokenArrived(const QString &accessToken, const Error &error);
    void answer(const Table &requests, const HToken &token, const Error &error);
    qint64 now() const;

    std::unique_ptr<Hftp::TokenSource> m_source;
    QPointer<QNetworkReply> m_reply;
    qint64 m_deadline = 0;
    bool m_aborted = false;
    bool m_awaitingToken = false;
    HToken m_last;
    mutable QMutex m_mutex;
    int m_timer = 0;
    UserNameSource m_userName;
    Timing m_timing;
    std::shared_ptr<HNetworkAccessManager> m_network;
    Table m_waiting;
    Table m_inFlight;
};
