#pragma once

#include "hftptask.h"

namespace HFTP {

// Asks the service whether the account is still locked: an answer 423 means
// locked, any other success means unlocked. Both count as success; the
// answer is read with isLocked() after completed().
class ResolveLockPronblemTask : public HftpTask
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 60000;

    explicit ResolveLockPronblemTask(HNetworkAccessManager *access, QObject *parent = nullptr);

    bool start() override;
    QString name() const override;
    // Also ends a check that still waits for its token.
    void abort() override;
    bool isLocked() const { return m_locked; }

    // The limit of one lock check; a silent service must not keep the dialog waiting.
    static void setRequestTimeout(int milliseconds);
    static int requestTimeout();

private slots:
    void _finished();

private:
    void send(const QString &token);

    bool m_locked = false;
    bool m_awaitingToken = false;
};

} // namespace HFTP
