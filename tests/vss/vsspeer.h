#pragma once

#include "vss/channelkeys.h"
#include "vss/vssprotocol.h"

#include <QByteArray>
#include <QList>

#include <zmq.hpp>

// A client of the shadow-copy service that sends and reads whole envelopes,
// so tests see every frame as it goes over the wire.
class VssPeer
{
public:
    // keys: the channel keys; clientKeys replaces the client pair (a
    // stranger's keys).
    VssPeer(int port, const HVss::ChannelKeys &keys,
        const QByteArray &identity = HVss::protocol::clientIdentity(), const QByteArray &clientPublic = {},
        const QByteArray &clientSecret = {})
        : m_context(1)
        , m_socket(m_context, zmq::socket_type::dealer)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.set(zmq::sockopt::routing_id, zmq::buffer(identity.constData(), size_t(identity.size())));
        if (!keys.serverPublic.isEmpty()) {
            m_socket.set(zmq::sockopt::curve_serverkey, keys.serverPublic.toStdString());
            m_socket.set(zmq::sockopt::curve_publickey,
                (clientPublic.isEmpty() ? keys.clientPublic : clientPublic).toStdString());
            m_socket.set(zmq::sockopt::curve_secretkey,
                (clientSecret.isEmpty() ? keys.clientSecret : clientSecret).toStdString());
        }
        m_socket.connect(HVss::protocol::endpoint(port).toStdString());
    }

    // Sends the empty delimiter a REQ socket would add, then the frames.
    void send(const QList<QByteArray> &frames)
    {
        m_socket.send(zmq::message_t(), zmq::send_flags::sndmore);
        for (int i = 0; i < frames.size(); ++i) {
            const QByteArray &frame = frames.at(i);
            m_socket.send(zmq::buffer(frame.constData(), size_t(frame.size())),
                i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        }
    }

    // Every frame of the next message (the delimiter included); empty when
    // nothing came within the time.
    QList<QByteArray> receive(int milliseconds)
    {
        QList<QByteArray> frames;
        zmq::pollitem_t item { static_cast<void *>(m_socket), 0, ZMQ_POLLIN, 0 };
        if (zmq::poll(&item, 1, std::chrono::milliseconds(milliseconds)) <= 0)
            return frames;
        for (;;) {
            zmq::message_t frame;
            if (!m_socket.recv(frame, zmq::recv_flags::none))
                break;
            frames.append(QByteArray(static_cast<const char *>(frame.data()), int(frame.size())));
            if (!frame.more())
                break;
        }
        return frames;
    }

    // The greeting's answer. A peer queues what it sends until it is
    // connected, so one greeting is enough while the service starts.
    QList<QByteArray> greet(int milliseconds)
    {
        send({ QByteArray(HVss::protocol::greeting) });
        return receive(milliseconds);
    }

private:
    zmq::context_t m_context;
    zmq::socket_t m_socket;
};
