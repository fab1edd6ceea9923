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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Md5Pipe::addData(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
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
        m_room.wait(lock, [this] { return m_queuedBytes <= ResumeBelow; });
        m_waitingForRoom = false;
    }
    m_queue.enqueue(data);
    m_queuedBytes += data.size();
    const bool wake = m_idle;
    lock.unlock();
    if (wake)
        m_work.notify_one();
}

void Md5Pipe::drain(std::unique_lock<std::mutex> &lock)
{
    m_waitingForDrain = true;
    m_room.wait(lock, [this] { return m_queuedBytes == 0; });
    m_waitingForDrain = false;
}

void Md5Pipe::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    drain(lock);
    m_digest.reset();
    m_inlineBytes = 0;
}

QByteArray Md5Pipe::hex()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    drain(lock);
    return m_digest.hex();
}

void Md5Pipe::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_idle = true;
        m_work.wait(lock, [this] { return m_stop || !m_queue.isEmpty(); });
        m_idle = false;
        if (m_queue.isEmpty() && m_stop)
            return;
        const QByteArray piece = m_queue.dequeue();
        lock.unlock();
        // Only this thread touches the digest while bytes are queued; reset and hex wait for none.
        m_digest.addData(piece);
        lock.lock();
        m_queuedBytes -= piece.size();
        const bool wake
            = (m_waitingForRoom && m_queuedBytes <= ResumeBelow) || (m_waitingForDrain && m_queuedBytes == 0);
        if (wake)
            m_room.notify_all();
    }
}

} // namespace Hftp
