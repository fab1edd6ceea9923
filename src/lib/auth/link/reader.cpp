/*
 * Rebuilds frames from chunks of any size by filling a 16-byte header first and then a payload of
 * the length it announced. What is incomplete stays in the members until the next call, so one
 * reader must see all bytes of one connection in order.
 */
#include "link/reader.h"

#include "link/linklog.h"
#include <QDataStream>

namespace login_ipc {

bool reader::read(const QByteArray &chunk, const callable &fn)
{
    if (m_refused)
        return false;
    if (chunk.isEmpty())
        return true;
    qCDebug(lcLink, "ipc::reader::read data:%d", chunk.size());
    int at = 0;
    while (at < chunk.size()) {
        if (!m_inPayload) {
            // Takes no more than the header still lacks: with 10 bytes held and a chunk of 20, 6
            // complete the header and 14 are left for the payload.
            const int take = qMin(HeaderBytes - m_header.size(), chunk.size() - at);
            m_header += chunk.mid(at, take);
            at += take;
            if (m_header.size() < HeaderBytes)
                break;
            QDataStream in(m_header);
            in.setByteOrder(QDataStream::BigEndian);
            in >> m_length >> m_type;
            m_header.clear();
            qCDebug(lcLink, "ipc::reader::new_packet size:%lld type:%lld", m_length, m_type);
            if (m_length < 0 || m_length > MaxPayload) {
                qCWarning(lcLink, "ipc::reader::refused packet size:%lld", m_length);
                m_refused = true;
                return false;
            }
            m_inPayload = true;
            m_payload.clear();
            m_payload.reserve(int(qMin<qint64>(m_length, 65536)));
        }
        const qint64 missing = m_length - m_payload.size();
        const int take = int(qMin<qint64>(missing, chunk.size() - at));
        m_payload += chunk.mid(at, take);
        at += take;
        // A length of 0 passes this test at once, so a frame without payload is delivered as soon
        // as its header is complete.
        if (m_payload.size() < m_length) {
            qCDebug(lcLink, "ipc::reader::still_missing_data %d / %lld", m_payload.size(), m_length);
            break;
        }
        qCDebug(lcLink, "ipc::reader::got full packet");
        m_inPayload = false;
        const QByteArray payload = std::move(m_payload);
        m_payload = QByteArray();
        // Only the low 32 bits of the type carry meaning.
        fn(message_type(qint32(m_type & 0xffffffff)), payload);
    }
    return true;
}

} // namespace login_ipc
