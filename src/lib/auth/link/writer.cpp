/*
 * Queues each frame behind whatever is still unsent and offers the whole queue to the socket,
 * which keeps frames whole and in order. A partial write leaves the rest queued and arms a single
 * timer that tries again.
 */
#include "link/writer.h"

#include "link/linklog.h"
#include <QDataStream>
#include <QIODevice>
#include <QTimer>

namespace login_ipc {

writer::writer(QIODevice *socket)
    : m_socket(socket)
{
}

QByteArray writer::frame(qint64 type, const QByteArray &payload)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    // The length counts the payload only: "{}" is announced as 2 and makes a frame of 18 bytes.
    out << qint64(payload.size()) << type;
    return bytes + payload;
}

void writer::write(qint64 type, const QByteArray &payload)
{
    m_pending += frame(type, payload);
    qCDebug(lcLink, "ipc::writer::writing_packet size:%lld type:%lld", qint64(payload.size()), type);
    flush();
}

void writer::flush()
{
    if (m_pending.isEmpty() || !m_socket)
        return;
    const qint64 wrote = m_socket->write(m_pending);
    qCDebug(lcLink, "ipc::writer::wrote %lld bytes", wrote);
    if (wrote == m_pending.size()) {
        m_pending.clear();
        return;
    }
    // A failed write keeps the queue but arms no new timer.
    if (wrote < 0) {
        qCDebug(lcLink, "ipc::writer::error %s", qPrintable(m_socket->errorString()));
        return;
    }
    m_pending.remove(0, int(wrote));
    qCDebug(lcLink, "ipc::writer::write_was_incomplete %lld bytes still waiting", qint64(m_pending.size()));
    if (m_retryArmed)
        return;
    m_retryArmed = true;
    // Needs a writer owned by a shared_ptr. The weak pointer keeps the timer from prolonging the
    // writer's life.
    std::weak_ptr<writer> self = shared_from_this();
    QTimer::singleShot(RetryMs, m_socket.data(), [self]() {
        if (auto w = self.lock()) {
            w->m_retryArmed = false;
            w->flush();
        }
    });
}

} // namespace login_ipc
