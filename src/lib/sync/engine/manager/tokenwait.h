#pragma once

#include "error.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace Hftp {
class TokenSource;
}

namespace HSync {

// After the service refused the session's token: asks for a fresh one, and
// again after each refusal, until one comes or the wait is cancelled. A
// refused token is often only stale.
class TokenWait : public QObject
{
    Q_OBJECT

public:
    explicit TokenWait(std::function<void()> fresh, QObject *parent = nullptr);
    ~TokenWait() override;

    // Asks unless a request or a retry is already pending.
    void start(int retryMs);
    // No answer of a request made before is taken any more.
    void cancel();
    bool isWaiting() const { return m_source || m_retry.isActive(); }

private:
    void arrived(const std::shared_ptr<int> &ticket, const QString &token, Error::ErrorType code);

    std::function<void()> m_fresh;
    std::unique_ptr<Hftp::TokenSource> m_source;
    std::shared_ptr<int> m_ticket;
    QTimer m_retry;
    int m_retryMs = 0;
};

} // namespace HSync
