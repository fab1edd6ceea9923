#pragma once

#include "checksumrequest.h"
#include "error.h"

#include <QAtomicInt>
#include <QObject>

namespace Hftp {

// Reads one file and computes its MD5, in whatever thread it lives in. A job
// whose file changed since it was queued, or changes while it is read, ends
// with DataChanged and no checksum. Never deletes a request.
//
//   idle --startChecksumming(r)--> checking (stat) --> reading --> completed(r) --> idle
//                                        |                |--cancelJob(r->id)--> completed(Cancelled)
//                                        +--changed / missing / unreadable------> completed(error)
class ChecksumThread : public QObject
{
    Q_OBJECT

public:
    explicit ChecksumThread(QObject *parent = nullptr);

    // Callable from any thread; takes effect at the job's next block.
    void cancelJob(int id);

    // Pause after an empty read of a file not at its end (tests shorten it).
    static void setZeroReadPauseMs(int ms);

signals:
    // Every progress but the last, which the job leaves in r->heldProgress
    // for the receiver of completed().
    void progress(Hftp::ChecksumRequest *r, qlonglong progress, qlonglong total);
    void completed(Hftp::ChecksumRequest *r, Error e, QString result);

public slots:
    void startChecksumming(Hftp::ChecksumRequest *r);

private:
    void finish(Hftp::ChecksumRequest *r, const Error &error, const QString &checksum);

    QAtomicInt m_cancel;
};

} // namespace Hftp
