#pragma once

#include "abstractmanagerworker.h"
#include "publishsubscribe.h"

#include <QMutex>
#include <QPair>

class QTimer;

// The manager half of a manager/worker pair: a bus node that owns its
// worker, starts and stops it and purges its own store on a periodic tick
// (running from construction on, not only while started).
//
//   constructed --start--> started --stop--> stopped --start--> ...
//   any state --worker destroyed or reports failure 0--> failed (no worker
//   after a destruction; start and stop then only run the hooks)
class AbstractManager : public PublishSubscribe
{
    Q_OBJECT

public:
    static constexpr int DefaultTickInterval = 5000;

    AbstractManager(AbstractManagerWorker *worker, QObject *parent = nullptr);
    ~AbstractManager() override;

    // (state, exit code) of the worker, (0, 0) without one.
    QPair<int, int> workerState() const;
    AbstractManagerWorker *worker() const { return m_worker; }

    // Set by start (and never cleared by stop); the coordinator clears it.
    bool runningFlag() const;
    void clearRunningFlag();
    bool hasFailed() const { return m_failed; }

    void setTickInterval(int milliseconds);

signals:
    void recoverableError();
    void unrecoverableError();
    void started();
    void stopped();
    void paused();
    void resumed();

public slots:
    virtual void start();
    // hard: 0 soft, anything else hard.
    virtual void stop(int hard);

protected:
    virtual void onStart();
    virtual void onStop();
    virtual void onTick();

protected slots:
    void workerDied();
    void tick();
    void workerFailure(AbstractManagerWorker::WorkerErrors error);

private:
    mutable QMutex m_mutex;
    QTimer *m_timer = nullptr;
    AbstractManagerWorker *m_worker = nullptr;
    bool m_failed = false;
    bool m_running = false;
};
