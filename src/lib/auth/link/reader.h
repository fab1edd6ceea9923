#pragma once

#include "link/messagetype.h"

#include <QByteArray>

#include <functional>

namespace login_ipc {

// Cuts the bytes received on the link into frames, however the stream
// splits them: a header may arrive in pieces, and one chunk may carry
// several frames. A negative or oversized payload length can only mean a
// broken or hostile peer: the reader then refuses it and everything after.
//
//   Header (0..15 bytes kept) --16 bytes--> Payload --length reached--> Header
//   Header --length < 0 or > MaxPayload--> Refused (final)
class reader
{
public:
    static constexpr qint64 MaxPayload = 16 * 1024 * 1024;
    static constexpr int HeaderBytes = 16;
    using callable = std::function<void(message_type type, const QByteArray &payload)>;

    reader() = default;

    // Calls fn once per frame the chunk completes, in order. False once the
    // stream was refused; the caller then closes the link.
    bool read(const QByteArray &chunk, const callable &fn);

    bool refused() const { return m_refused; }
    bool idle() const { return m_header.isEmpty() && !m_inPayload; }

private:
    QByteArray m_header;
    bool m_inPayload = false;
    qint64 m_type = 0;
    qint64 m_length = 0;
    QByteArray m_payload;
    bool m_refused = false;
};

} // namespace login_ipc
