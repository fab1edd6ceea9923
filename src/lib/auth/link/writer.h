#pragma once

#include "link/messagetype.h"

#include <QByteArray>
#include <QPointer>

#include <memory>

class QIODevice;

namespace login_ipc {

// Writes frames to the link: a 16-byte header (payload length, then type,
// both signed 64-bit big-endian) and the payload. Bytes the socket does not
// take at once go out later, in order. Shared by everyone who answers on
// one connection; use it from the socket's thread.
//
//   Empty --write, socket takes all--> Empty
//   Empty --write, partial--> Pending --100 ms retry / next write--> Empty or Pending
class writer : public std::enable_shared_from_this<writer>
{
public:
    static constexpr int RetryMs = 100;

    explicit writer(QIODevice *socket);

    void write(qint64 type, const QByteArray &payload);
    qint64 pending() const { return m_pending.size(); }

    static QByteArray frame(qint64 type, const QByteArray &payload);

private:
    void flush();

    QPointer<QIODevice> m_socket;
    QByteArray m_pending;
    bool m_retryArmed = false;
};

} // namespace login_ipc
