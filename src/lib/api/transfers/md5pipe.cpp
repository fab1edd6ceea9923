#include "md5pipe.h"

namespace Hftp {

namespace {
constexpr qint64 MaxQueued = 8 << 20;
// A feeder blocked on a full queue goes on once this little waits.
constexpr qint64 ResumeBelow = MaxQueued / 2;
constexpr qint64 InlineLimit = 1 << 20;
} // namespace

Md5Pipe::Md5Pipe() = default;

Md5Pipe::~Md5Pipe()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
    }
    m_work.wakeAll();
    if (m_thread.joinable())
        m_thread.join();
}

void Md5Pipe::addData(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_thread.joinable()) {
        // No thread yet, so nothing queued: the digest is this thread's alone.
        if (m_inlineBytes + data.size() <= InlineLimit) {
            m_inlineBytes += data.size();
            m_digest.addData(data);
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    if (m_queuedBytes >= MaxQueued) {
        m_waitingForRoom = true;
        while (m_queuedBytes > ResumeBelow)
            m_room.wait(&m_mutex);
        m_waitingForRoom = false;
    }
    m_queue.enqueue(data);
    m_queuedBytes += data.size();
    const bool wake = m_idle;
    lock.unlock();
    if (wake)
        m_work.wakeOne();
}

void Md5Pipe::drain(QMutexLocker &lock)
{
    m_waitingForDrain = true;
    while (m_queuedBytes != 0)
        m_room.wait(lock.mutex());
    m_waitingForDrain = false;
}

void Md5Pipe::reset()
{
    QMutexLocker lock(&m_mutex);
    drain(lock);
    m_digest.reset();
    m_inlineBytes = 0;
}

QByteArray Md5Pipe::hex()
{
    QMutexLocker lock(&m_mutex);
    drain(lock);
    return m_digest.hex();
}

void Md5Pipe::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        m_idle = true;
        while (!m_stop && m_queue.isEmpty())
            m_work.wait(&m_mutex);
        m_idle = false;
        if (m_queue.isEmpty() && m_stop)
            return;
        const QByteArray piece = m_queue.dequeue();
        lock.unlock();
        // Only this thread touches the digest while bytes are queued; reset and hex wait for none.
        m_digest.addData(piece);
        lock.relock();
        m_queuedBytes -= piece.size();
        const bool wake
            = (m_waitingForRoom && m_queuedBytes <= ResumeBelow) || (m_waitingForDrain && m_queuedBytes == 0);
        if (wake)
            m_room.wakeAll();
    }
}

} // namespace Hftp
