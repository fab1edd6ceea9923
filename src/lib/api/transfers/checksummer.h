#pragma once

#include "checksumrequest.h"
#include "checksumresult.h"
#include "error.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <functional>

class QThread;

namespace Hftp {

class ChecksumThread;

// Queues MD5 jobs and hands them one at a time to a checksum thread of its
// own; results go to the job's callback or, without one, out as completed().
// Lives on the thread that made it; request() and the callbacks run there.
//
//   enqueue --> waiting --(nothing running)--> running --thread--> completed --> deleted
//                  |                              |--cancel--> (thread stops at next block)
//                  +--cancel--> running --queued--> completed(Cancelled)
class Checksummer : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(ChecksumResult)>;

    Checksummer();
    ~Checksummer() override;

    // The process-wide checksummer, made on first use in the calling thread;
    // null once shutdown() has run.
    static Checksummer *instance();
    // Stops the process-wide checksummer's thread and frees it (at exit, before
    // static destruction). Later jobs are refused: instance() stays null.
    static void shutdown();

    int request(const QString &path, Callback callback);
    int enqueue(const QString &path);
    Error cancel(const QString &path);

    int waitingCount() const;
    int runningCount() const;

signals:
    void startchecksumming(Hftp::ChecksumRequest *req);
    void started(QString path, int id);
    void progress(int id, qlonglong progress, qlonglong total);
    void completed(int id, Hftp::ChecksumResult result);

private slots:
    void progresschecksum(Hftp::ChecksumRequest *r, qlonglong sofar, qlonglong total);
    void completedchecksum(Hftp::ChecksumRequest *r, Error e, QString result);

private:
    void startNext();

    ChecksumThread *m_worker = nullptr;
    QThread *m_thread = nullptr;
    mutable QMutex m_mutex;
    qint32 m_counter = 1;
    QList<ChecksumRequest *> m_waiting;
    QHash<int, ChecksumRequest *> m_running;
    // Running only on the way to their Cancelled completion.
    QSet<int> m_cancelledWaiting;
    QHash<int, Callback> m_callbacks;
};

} // namespace Hftp
