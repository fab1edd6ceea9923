#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QThread;

namespace telemetry {

// The process-wide thread of one telemetry sender and the object living in
// it. start() makes both once; shutdown() ends the thread with a short wait
// (the object ends with it). Every call takes one lock.
class TelemetryThread
{
public:
    explicit TelemetryThread(const QString &name);

    // When no thread runs: makes the object, moves it into a new thread and
    // queues init of it there; false when one runs already.
    bool start(const std::function<QObject *()> &make, const std::function<void(QObject *)> &init);
    // Quits the thread and waits at most waitMs; a thread still busy is left to the process exit.
    void shutdown(int waitMs = 100);
    bool isRunning();
    // Queues a call of the object's slot; false when none runs.
    bool invoke(const std::function<bool(QObject *)> &call);
    QPointer<QObject> object();

private:
    QMutex m_mutex;
    QString m_name;
    QThread *m_thread = nullptr;
    QPointer<QObject> m_object;
};

} // namespace telemetry
