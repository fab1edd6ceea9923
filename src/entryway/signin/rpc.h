#pragma once

#include "link/reader.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class QTcpSocket;

namespace login_ipc {
class writer;
}

namespace entryway {

// The sign-in program's one connection to the main program. The first frame
// proves that this is the child the main program started (the session's
// secret from the environment); a frame the reader refuses ends the link.
//
//   Unconnected --connect, accepted in 2000 ms--> Connected --peer closes / bad frame--> Gone
//   Unconnected --connect fails--> Unconnected (false)
class rpc : public QObject
{
    Q_OBJECT

public:
    using handler = std::function<void(qint64 type, const QByteArray &payload)>;
    static constexpr int ConnectMs = 2000;

    rpc(int port, QByteArray secret);
    ~rpc() override;

    bool connect(handler fn);
    bool send(qint64 type, const QByteArray &payload);
    bool connected() const { return m_socket != nullptr; }

signals:
    void disconnected();

private:
    void read_available();
    void on_disconnected();

    int m_port;
    QByteArray m_secret;
    QTcpSocket *m_socket = nullptr;
    login_ipc::reader m_reader;
    std::shared_ptr<login_ipc::writer> m_writer;
    handler m_handler;
};

} // namespace entryway
