#pragma once

#include "exceptionhandler.h"

#include <QBasicTimer>

#include <memory>

class Exception;
class HNetworkAccessManager;
namespace Hftp {
class GetTask;
}

// Takes account-locked exceptions: marks the account locked and reads the
// account document every interval until it carries no lock, then stores the
// account and reports the cause resolved.
class AccountLockedExceptionHandler : public ExceptionHandler
{
    Q_OBJECT
public:
    explicit AccountLockedExceptionHandler(QObject *parent = nullptr);
    ~AccountLockedExceptionHandler() override;

    void setInterval(int ms) { m_intervalMs = ms; }

    bool canHandle(Exception *exception) override;
    void handle(Exception *exception) override;
    bool isHandling(int type) override;

signals:
    void account_locked_changed(bool locked);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void checkResolved();

    HNetworkAccessManager *m_network = nullptr;
    Hftp::GetTask *m_task = nullptr;
    QBasicTimer m_timer;
    int m_intervalMs = 30000;
    std::unique_ptr<Exception> m_current;
};
