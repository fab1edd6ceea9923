#pragma once

#include <QMutex>
#include <QPair>
#include <QThread>


class QTimer;

// The worker half of a manager/worker pair: a thread object that lives in
// its own thread and calls its work step from a periodic tick. The manager
// calls start, stop and the subclass's request methods from its own thread;
// request methods leave their work under requestMutex() for the next step,
// and the worker answers with queued signals.
//
//   stopped(3) --start--> running(1), phase 1
//   running --stop(soft)--> onSoftStop, phase 2 (draining: ticks ask isDrained)
//   draining --isDrained--> loop ends --> onRunEnd --> stopped(3), exit code 0
//   running --stop(hard)--> onHardStop, phase 3 --> stopped(3), exit code 3
//   draining --drain limit passes--> treated as a hard stop, exit code 3
//   stop gave up (state still 1) --start--> running again, the stop is void
//
// A stop blocks the caller without spinning and never longer than the drain
// limit plus the stop limit; a work step that is still running then is left
// to finish on its own, the state stays 1 and the caller is told through
// isRunning(). The thread then ends by itself unless start is called.
class AbstractManagerWorker : public QThread
{
    Q_OBJECT

public:
    enum WorkerErrors { InitializationFailed = 0 };
    Q_ENUM(WorkerErrors)

    enum { StateRunning = 1, StateStopped = 3 };
    enum { ExitSoft = 0, ExitHard = 3 };

    static constexpr int DefaultTickInterval = 250;
    static constexpr int DefaultDrainLimit = 20000;
    static constexpr int DefaultStopLimit = 5000;

    AbstractManagerWorker();
    ~AbstractManagerWorker() override;

    // Starts the thread unless it already runs.
    void start();
    // Asks the thread to stop and waits for its body to end (see above).
    void stop(bool hard);

    // (state, exit code)
    QPair<int, int> workerState() const;
    // Long work steps poll this to give up early.
    bool stopRequested() const;

    void setTickInterval(int milliseconds);
    int tickInterval() const;
    // How long a soft stop may drain before it is made a hard one.
    void setDrainLimit(int milliseconds);
    // How long a stop waits for the thread body to end after a hard stop.
    void setStopLimit(int milliseconds);
    // The worker's class and object name and where its body is, for the log.
    QString describe() const;

    // Hard-stops every worker of the process and waits for their threads, all
    // within one limit. For leaving the process without stopping the managers
    // (end of session, a forced shutdown): a thread still running while the
    // program's statics are torn down would crash the exit. Returns true when
    // every thread ended in time.
    static bool stopAll(int limitMilliseconds);

    // A per-worker number whose meaning belongs to the subclass.
    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = limit; }

    // Guards the subclass's request lists.
    QMutex &requestMutex() { return m_requestMutex; }

signals:
    void workerFailure(AbstractManagerWorker::WorkerErrors error);

public slots:
    void tick();

protected:
    void run() override;
    virtual void onHardStop();
    virtual void onSoftStop();
    virtual void work() = 0;
    virtual bool isDrained() = 0;
    virtual void eventLoop();
    virtual void onRunStart();
    virtual void onRunEnd();
    // For bases that own objects of the worker thread: runs after onRunEnd,
    // still in the thread, before the stopped state is written.
    virtual void onThreadExit();

private:
    enum { PhaseRunning = 1, PhaseDraining = 2, PhaseHardStopped = 3 };

    void requestStop(bool hard);

    mutable QMutex m_stateMutex;
    QMutex m_requestMutex;
    QTimer *m_timer = nullptr;
    int m_state = StateStopped;
    int m_exitCode = ExitSoft;
    bool m_run = false;
    bool m_hardStop = false;
    bool m_leaving = false; // the body has left its loop and is ending
    int m_phase = PhaseRunning;
    int m_tickInterval = DefaultTickInterval;
    int m_drainLimit = DefaultDrainLimit;
    int m_stopLimit = DefaultStopLimit;
    int m_limit = 20;
};

Q_DECLARE_METATYPE(AbstractManagerWorker::WorkerErrors)
