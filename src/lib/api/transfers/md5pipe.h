#pragma once

#include "md5digest.h"

#include <QByteArray>
#include <QMutex>
#include <QQueue>
#include <QWaitCondition>
#include <thread>

namespace Hftp {

// MD5 of a stream computed on a helper thread, so that hashing overlaps with
// the network and the disk instead of adding to them. Pieces are queued
// without copying; at most a few MiB wait, then addData blocks until half of
// them are hashed (not until the next piece is: on a busy machine every
// wake-up of the feeder costs the digest its turn). The first MiB is hashed
// at once on the caller's thread: most files are small, and a thread for
// each would cost more than its hashing.
//
//   inline (caller hashes) --past the first MiB--> queued --hex/reset--> drained --> queued ...
//   queued: feeder blocks while full, until half is hashed; the thread sleeps while empty
class Md5Pipe
{
public:
    Md5Pipe();
    ~Md5Pipe();
    Md5Pipe(const Md5Pipe &) = delete;
    Md5Pipe &operator=(const Md5Pipe &) = delete;

    void addData(const QByteArray &data);
    // Waits for the queued pieces, then starts over.
    void reset();
    // Waits for the queued pieces; 32 lower-case hex digits.
    QByteArray hex();

private:
    void run();
    void drain(QMutexLocker &lock);

    Md5Digest m_digest;
    QMutex m_mutex;
    QWaitCondition m_work; // the thread waits for pieces or the end
    QWaitCondition m_room; // the feeder waits for room, hex and reset for the end of the queue
    QQueue<QByteArray> m_queue;
    qint64 m_queuedBytes = 0; // queued or being hashed
    qint64 m_inlineBytes = 0;
    bool m_waitingForRoom = false;
    bool m_waitingForDrain = false;
    bool m_idle = false; // the thread sleeps for want of pieces
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Hftp
