#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// The program's way out, once its engines are stopped or may no longer be
// waited for. Main thread only.
//
//   begin --> (engines stop) --> finishSoon(ms): threads quit --ms--> finish: tray hidden --> quit
//   begin --limit passes--> forced: finishSoon(10)
//   closeNow: finishSoon(0) without a stop of the engines
// One sequence at a time: begin and closeNow are refused while one runs.
class ShutdownSequence : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // Ends the program's threads, each with a bounded wait.
        std::function<void()> quitThreads;
        std::function<void()> hideTray;
        // Leaves the event loop.
        std::function<void()> quit;
    };

    explicit ShutdownSequence(Hooks hooks, QObject *parent = nullptr);

    // How long a stop may take before it is forced to its end.
    void setLimit(int ms) { m_limit.setInterval(ms); }
    int limit() const { return m_limit.interval(); }
    bool isRunning() const { return m_limit.isActive(); }

    // Starts the clock of a stop; false while one runs.
    bool begin();
    // Leaves at once, without waiting for the engines; refused while a stop runs.
    void closeNow();
    void finishSoon(int ms);
    void finish();
    // The limit passed.
    void forceEnd();

private:
    Hooks m_hooks;
    QElapsedTimer m_clock;
    QTimer m_limit;
};
