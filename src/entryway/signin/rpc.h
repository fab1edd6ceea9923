#pragma once

#include "link/reader.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class QTcpSocket;
class QTimer;

namespace login_ipc {
class writer;
}

namespace entryway {

// The sign-in program's one connection to the main program. The first frame
// proves that this is the child the main program started (the session's
// secret from the environment); a frame the reader refuses ends the link.
// The main program answers with its settings at once; a peer that accepts
// the connection and stays silent is given the 10 s the main program gives
// this side to introduce itself, then the link is closed.
//
//   Unconnected --connect, accepted in 2000 ms--> Connected --first frame--> Answered
//   Connected --no frame within 10 s--> Gone (timed_out)
//   Connected|Answered --peer closes / bad frame--> Gone (disconnected)
//   Unconnected --connect fails--> Unconnected (false)
class rpc : public QObject
{
    Q_OBJECT

public:
    using handler = std::function<void(qint64 type, const QByteArray &payload)>;
    static constexpr int ConnectMs = 2000;
    static constexpr int AnswerMs = 10000;

    rpc(int port, QByteArray secret);
    ~rpc() override;

    bool connect(handler fn);
    bool send(qint64 type, const QByteArray &payload);
    bool connected() const { return m_socket != nullptr; }
    // Before connect: how long the main program may take to send its first
    // frame (tests shorten it).
    void set_answer_timeout(int ms) { m_answerMs = ms; }

signals:
    void disconnected();
    // The main program sent nothing in time; the link is closed.
    void timed_out();

private:
    void read_available();
    void on_disconnected();
    void no_answer();

    int m_port;
    QByteArray m_secret;
    QTcpSocket *m_socket = nullptr;
    login_ipc::reader m_reader;
    std::shared_ptr<login_ipc::writer> m_writer;
    handler m_handler;
    int m_answerMs = AnswerMs;
    QTimer *m_answerTimer = nullptr;
};

} // namespace entryway
