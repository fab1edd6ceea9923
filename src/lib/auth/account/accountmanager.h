#pragma once

#include "hftpuser.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace Hftp {
class stub;
}

// Keeps the client's picture of the account (capacity, usage, locks) fresh:
// the account's user record every two hours, and sooner on a hint that it
// may have changed, but hints never more often than every 30 minutes. One
// request at a time. Lives on the account thread.
//
//   Idle --timer / force_poke / poke after 30 min / delayed poke--> Checking --answer--> Idle
//   Idle --poke within 30 min--> Idle + one delayed poke pending
class AccountManager : public QObject
{
    Q_OBJECT

public:
    struct timing
    {
        int poll_ms = 7200000;
        qint64 poke_spacing_ms = 1800000;
        std::function<qint64()> now_ms; // a monotonic clock when empty
    };

    explicit AccountManager(QObject *parent = nullptr);
    AccountManager(std::shared_ptr<Hftp::stub> stub, const timing &t, QObject *parent = nullptr);
    ~AccountManager() override;

    // Moves the manager and its API handle together: the answers to its
    // calls then run on the thread that made them.
    void move_to_thread(QThread *thread);

    bool is_checking() const { return m_checking; }
    bool is_poke_pending() const { return m_pokePending; }

signals:
    void updated(Hftp::User user);

public slots:
    void start();
    void stop();
    void poke();
    void force_poke();

private slots:
    void check();

private:
    qint64 now() const;

    bool m_checking = false;
    bool m_pokePending = false;
    qint64 m_checkStarted = 0;
    QTimer *m_timer = nullptr;
    timing m_timing;
    std::shared_ptr<Hftp::stub> m_stub;
};
