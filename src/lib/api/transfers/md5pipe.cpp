#include "md5pipe.h"

namespace Hftp {

namespace {
constexpr qint64 MaxQueued = 8 << 20;
constexpr qint64 InlineLimit = 1 << 20;
} // namespace

Md5Pipe::Md5Pipe() = default;

Md5Pipe::~Md5Pipe()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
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
    m_changed.wait(lock, [this] { return m_queuedBytes < MaxQueued; });
    m_queue.enqueue(data);
    m_queuedBytes += data.size();
    lock.unlock();
    m_changed.notify_all();
}

void Md5Pipe::drain(std::unique_lock<std::mutex> &lock)
{
    m_changed.wait(lock, [this] { return m_queue.isEmpty() && !m_busy; });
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
        m_changed.wait(lock, [this] { return m_stop || !m_queue.isEmpty(); });
        if (m_queue.isEmpty() && m_stop)
            return;
        const QByteArray piece = m_queue.dequeue();
        m_busy = true;
        lock.unlock();
        // Only this thread touches the digest while busy; reset and hex wait for idle.
        m_digest.addData(piece);
        lock.lock();
        m_busy = false;
        m_queuedBytes -= piece.size();
        m_changed.notify_all();
    }
}

} // namespace Hftp
