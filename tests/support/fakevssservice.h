#pragma once

#include "vss/channelkeys.h"
#include "vss/vssprotocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <zmq.hpp>

// A stand-in for the shadow-copy service that answers as scripted: the
// greeting's reply (none: silent), the work reply (none: never answers),
// after a delay, copying the file first when asked to. It holds the user's
// server key, so the client's handshake succeeds; it polls from the
// thread that made it.
class FakeVssService : public QObject
{
public:
    QList<QByteArray> greetingReply { QByteArray(HVss::protocol::greetingAnswer) };
    QList<QByteArray> workReply { QByteArray("MSG_HELLOWORK_RESPONSE_SUCCESS") };
    bool copies = true;
    int copiedBytes = -1; // a copy of only the first bytes, as if answered before it was whole
    int workDelayMs = 0;

    int greetings = 0;
    QStringList workFiles; // the first file of every work request, in arrival order
    QList<QByteArray> workIdentities; // the sender of each

    FakeVssService(int port, const HVss::ChannelKeys &keys)
        : m_context(1)
        , m_socket(m_context, zmq::socket_type::router)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.set(zmq::sockopt::curve_server, 1);
        m_socket.set(zmq::sockopt::curve_secretkey, keys.serverSecret.toStdString());
        m_socket.bind(HVss::protocol::endpoint(port).toStdString());
        connect(&m_timer, &QTimer::timeout, this, &FakeVssService::poll);
        m_timer.start(5);
    }

private:
    struct Pending
    {
        QByteArray identity;
        QList<QByteArray> reply;
        QElapsedTimer since;
    };

    void send(const QByteArray &identity, const QList<QByteArray> &frames)
    {
        m_socket.send(zmq::buffer(identity.constData(), size_t(identity.size())), zmq::send_flags::sndmore);
        m_socket.send(zmq::message_t(), zmq::send_flags::sndmore);
        for (int i = 0; i < frames.size(); ++i)
            m_socket.send(zmq::buffer(frames.at(i).constData(), size_t(frames.at(i).size())),
                i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }

    void poll()
    {
        for (;;) {
            QList<QByteArray> frames;
            zmq::message_t frame;
            if (!m_socket.recv(frame, zmq::recv_flags::dontwait))
                break;
            frames.append(QByteArray(static_cast<const char *>(frame.data()), int(frame.size())));
            while (frame.more()) {
                (void)m_socket.recv(frame, zmq::recv_flags::none);
                frames.append(QByteArray(static_cast<const char *>(frame.data()), int(frame.size())));
            }
            handle(frames);
        }
        for (int i = 0; i < m_pending.size(); ++i) {
            if (m_pending.at(i).since.elapsed() >= workDelayMs) {
                const Pending due = m_pending.takeAt(i--);
                send(due.identity, due.reply);
            }
        }
    }

    void copy(const QString &file, const QString &target) const
    {
        QFile from(file), to(target);
        if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::NewOnly))
            to.write(copiedBytes < 0 ? from.readAll() : from.read(copiedBytes));
    }

    void handle(const QList<QByteArray> &frames)
    {
        // identity, empty, body...
        if (frames.size() == 3 && frames.at(2) == HVss::protocol::greeting) {
            ++greetings;
            if (!greetingReply.isEmpty())
                send(frames.at(0), greetingReply);
            return;
        }
        if (frames.size() != 4 || frames.at(2) != HVss::protocol::workToken)
            return;
        const QStringList fields = QString::fromUtf8(frames.at(3)).split(QLatin1Char('?'));
        const QString folder = fields.value(1);
        const QString file = fields.value(2);
        workFiles.append(file);
        workIdentities.append(frames.at(0));
        if (copies && workReply.value(workReply.size() - 1) == "MSG_HELLOWORK_RESPONSE_SUCCESS")
            copy(file, folder + QLatin1Char('/') + QFileInfo(file).fileName());
        if (workReply.isEmpty())
            return;
        Pending pending { frames.at(0), workReply, {} };
        pending.since.start();
        m_pending.append(pending);
    }

    zmq::context_t m_context;
    zmq::socket_t m_socket;
    QTimer m_timer;
    QList<Pending> m_pending;
};
