/*
 * Serves shadow-copy requests over an encrypted ZeroMQ socket. A timer tick first answers pending
 * handshakes, then reads messages and passes their non-empty frames to handleFrame, which answers
 * a greeting at once and turns work into a request that runs or waits. A finished request comes
 * back through a queued signal, is answered by its saved identity and makes room for the next. The
 * sockets and the queue are used on the server's own thread; just the running request is moved to
 * the worker.
 */
#include "zmqserver.h"

#include "harvovssrequest.h"
#include "hexccoreapplication.h"
#include "linuxsnapshotprovider.h"
#include "vss/vssprotocol.h"
#include "vsslogger.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace {

// Also the longest an idle server lets a handshake or message wait before it looks, since both are
// read on the tick.
constexpr int pollIntervalMs = 50;
// Nothing the protocol sends comes near this; bigger frames cost the peer
// its connection.
constexpr int64_t maxFrameSize = 1 << 20;
// The address fixed by ZeroMQ's authentication protocol (ZAP). The library looks for the handler
// there within the same context, so the name must match exactly.
const char authenticationEndpoint[] = "inproc://zeromq.zap.01";

// Makes a deep copy, so the result stays valid after the message is gone.
QByteArray bytes(const zmq::message_t &message)
{
    return QByteArray(static_cast<const char *>(message.data()), int(message.size()));
}

} // namespace

ZmqServer::ZmqServer(int startPort, int portBound, const HVss::ChannelKeys &keys, QObject *parent)
    : QObject(parent)
    , m_currentPort(startPort)
    , m_portBound(portBound)
    , m_startPort(startPort)
    , m_keys(keys)
    , m_providerFactory([] { return std::make_unique<LinuxSnapshotProvider>(); })
    , m_context(1)
    , m_authentication(m_context, zmq::socket_type::rep)
{
    // With a plain QCoreApplication the cast gives null and nothing is connected, so failed binds
    // do not lead to the next port.
    if (auto *app = qobject_cast<HExcCoreApplication *>(QCoreApplication::instance()))
        connect(app, &HExcCoreApplication::socketInUse, this, &ZmqServer::socketInUse);
    // The handshake handler is bound before anything can connect, so no
    // connection is ever let through unchecked.
    m_authentication.set(zmq::sockopt::linger, 0);
    m_authentication.bind(authenticationEndpoint);
    openSocket();
    m_worker.setObjectName(QStringLiteral("VssWorker"));
    m_worker.start(QThread::InheritPriority);
}

ZmqServer::~ZmqServer()
{
    // The requests go once the worker thread has ended.
    m_worker.quit();
    m_worker.wait();
    // Destroying the context waits until its sockets are closed. Both go first, and their linger
    // of 0 drops unsent messages that could otherwise hold up the exit.
    m_socket.reset();
    m_authentication.close();
}

// Sets the options before any bind, because ZeroMQ applies them to later binds only. The server
// role needs just its own secret key; which clients may enter is decided in answerAuthentication.
void ZmqServer::openSocket()
{
    m_socket = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::router);
    m_socket->set(zmq::sockopt::linger, 0);
    m_socket->set(zmq::sockopt::maxmsgsize, maxFrameSize);
    m_socket->set(zmq::sockopt::curve_server, 1);
    m_socket->set(zmq::sockopt::curve_secretkey, m_keys.serverSecret.toStdString());
    m_socket->set(zmq::sockopt::zap_domain, "harvo-vss");
}

// The state changes only after bind has returned. When bind throws, the state is still the old
// one, which lets socketInUse move to the next port and queue another call.
void ZmqServer::startServer()
{
    if (m_state == Listening)
        return;
    // stopServer drops the socket, so a restart needs a new one; a retry after a failed bind
    // reuses the one it has.
    if (!m_socket)
        openSocket();
    const QString address = HVss::protocol::endpoint(m_currentPort);
    Logger::log(Logger::Server, QStringLiteral("Connecting on %1").arg(m_currentPort));
    m_socket->bind(address.toStdString());
    Logger::log(Logger::Server, QStringLiteral("Listening on %1").arg(m_currentPort));
    m_state = Listening;
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &ZmqServer::pollSockets);
    m_pollTimer->start(pollIntervalMs);
}

void ZmqServer::socketInUse()
{
    // Errors while listening come from polling, not from a taken port:
    // walking on would only end in a false Failed.
    if (m_state == Listening || m_state == Failed)
        return;
    // With start port 6000 and bound 6003, the ports 6000, 6001 and 6002 are tried; the third
    // failure makes this 6003 and ends in Failed. The port that works is kept, so a restart of
    // this object begins there.
    ++m_currentPort;
    if (m_currentPort < m_portBound) {
        QMetaObject::invokeMethod(this, &ZmqServer::startServer, Qt::QueuedConnection);
        Logger::log(Logger::Server, QStringLiteral("Exception caught. Retrying"));
        return;
    }
    m_errorCode = 1;
    m_state = Failed;
    m_errorMessage
        = QStringLiteral("ZmqServer::Error - Could not initialize ZeroMQ on ports %1 to %2. Aborting.")
              .arg(m_startPort)
              .arg(m_portBound);
    Logger::log(Logger::Server, m_errorMessage);
}

// Leaves the timer running, because its next tick completes the change to Stopped. A request still
// at work is not interrupted; its reply then fails in sendReply for want of a socket. The
// handshake socket stays bound for a restart.
void ZmqServer::stopServer()
{
    m_state = Stopping;
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
}

// Answers the pending ZAP requests, one per connecting peer. The REP socket demands strict turns,
// so each request is read to its last frame and gets a full reply, even when it is refused or too
// short.
void ZmqServer::answerAuthentication()
{
    for (;;) {
        std::vector<zmq::message_t> frames;
        zmq::message_t frame;
        if (!m_authentication.recv(frame, zmq::recv_flags::dontwait))
            return;
        frames.push_back(std::move(frame));
        // A multipart message arrives whole, so once the first frame is here, the blocking reads
        // for the rest do not wait.
        while (frames.back().more()) {
            zmq::message_t next;
            (void)m_authentication.recv(next, zmq::recv_flags::none);
            frames.push_back(std::move(next));
        }
        // version, request id, domain, address, routing id, mechanism, key
        bool allowed = false;
        if (frames.size() >= 7 && bytes(frames[5]) == "CURVE") {
            // The configured key is Z85 text while the peer's arrives as 32 raw bytes, so it is
            // decoded before comparing. If decoding fails the result is null and the peer is
            // refused.
            uint8_t expected[32];
            allowed = zmq_z85_decode(expected, m_keys.clientPublic.constData())
                && bytes(frames[6]) == QByteArray(reinterpret_cast<const char *>(expected), 32);
        }
        // The reply must echo this id, or the library cannot match it to the waiting handshake.
        const QByteArray requestId = frames.size() > 1 ? bytes(frames[1]) : QByteArray();
        m_authentication.send(zmq::str_buffer("1.0"), zmq::send_flags::sndmore);
        m_authentication.send(
            zmq::buffer(requestId.constData(), size_t(requestId.size())), zmq::send_flags::sndmore);
        m_authentication.send(
            allowed ? zmq::str_buffer("200") : zmq::str_buffer("400"), zmq::send_flags::sndmore);
        m_authentication.send(
            allowed ? zmq::str_buffer("OK") : zmq::str_buffer("Unknown key"), zmq::send_flags::sndmore);
        // The last two frames, user id and metadata, are required by the protocol even when empty.
        m_authentication.send(zmq::str_buffer(""), zmq::send_flags::sndmore);
        m_authentication.send(zmq::str_buffer(""), zmq::send_flags::none);
        if (!allowed)
            Logger::log(Logger::Server, QStringLiteral("Refused a peer without the channel key"));
    }
}

void ZmqServer::pollSockets()
{
    // The timer is found through sender(), so this step relies on being called by its timeout. It
    // is deleted later because its signal is still being delivered.
    if (m_state == Stopping) {
        if (QTimer *timer = qobject_cast<QTimer *>(sender())) {
            timer->stop();
            timer->deleteLater();
        }
        m_state = Stopped;
        qDebug() << "Stopping" << int(m_state);
        return;
    }
    // Comes before the messages, since a peer can send none until its handshake has been answered.
    answerAuthentication();
    if (!m_socket)
        return;
    for (;;) {
        zmq::message_t identity;
        if (!m_socket->recv(identity, zmq::recv_flags::dontwait))
            return;
        const QByteArray id = bytes(identity);
        // Identities are binary, so the log shows a hash in hex as a readable, stable name for the
        // peer. Replies use the raw identity.
        const QString peer
            = QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Md5).toHex());
        Logger::log(Logger::Server, QStringLiteral("Message(%1) received from %2").arg(id.size()).arg(peer));
        // Only the frames of this one message: the next identity starts the
        // next message and is answered on its own.
        bool more = identity.more();
        while (more) {
            zmq::message_t frame;
            if (!m_socket->recv(frame, zmq::recv_flags::dontwait))
                break;
            more = frame.more();
            // Skips the empty delimiter that REQ-style clients put between identity and body.
            if (frame.size() > 0)
                handleFrame(id, peer, bytes(frame));
        }
    }
}

void ZmqServer::handleFrame(const QByteArray &identity, const QString &peer, const QByteArray &frame)
{
    const QStringList fields = QString::fromUtf8(frame).split(QLatin1Char('?'), Qt::KeepEmptyParts);
    if (fields.size() == 1) {
        if (fields.first() != QLatin1String(HVss::protocol::greeting))
            return;
        Logger::log(Logger::Server, QStringLiteral("Got Ping from %1").arg(peer));
        const bool sent = sendReply(identity, QString::fromLatin1(HVss::protocol::greetingAnswer), peer);
        Logger::log(Logger::Server,
            (sent ? QStringLiteral("Sent Ping response to %1")
                  : QStringLiteral("Failed to send ping body to %1"))
                .arg(peer));
        return;
    }
    if (fields.size() == 2) {
        Logger::log(Logger::Server, QStringLiteral("Received malformed outer packet from %1").arg(peer));
        return;
    }
    if (fields.first() != QLatin1String(HVss::protocol::workToken)) {
        Logger::log(Logger::Server, QStringLiteral("Received malformed inner packet from %1").arg(peer));
        return;
    }
    Logger::log(Logger::Server, QStringLiteral("Got Work from %1").arg(peer));
    // Counts only those in line, so with one running, up to 65 requests are held. The check comes
    // before the request and its provider are built, and the refused peer gets a failure result at
    // once.
    if (m_running && m_waiting.size() >= std::size_t(maxWaiting)) {
        Logger::log(
            Logger::Server, QStringLiteral("Too many waiting requests, refusing work from %1").arg(peer));
        sendReply(identity, HVss::protocol::resultName(HVss::protocol::VssFail), peer);
        return;
    }
    auto request = std::make_unique<HarvoVssRequest>(identity, peer, fields, m_providerFactory());
    // Queued, so the slot runs on this thread even when the worker emits the signal, and a request
    // is never released from inside its own emission.
    connect(request.get(), &HarvoVssRequest::finished, this, &ZmqServer::vssRequestFinished,
        Qt::QueuedConnection);
    if (m_running) {
        Logger::log(Logger::Server, QStringLiteral("Delaying work from %1").arg(peer));
        m_waiting.push_back(std::move(request));
        return;
    }
    Logger::log(Logger::Server, QStringLiteral("Starting work from %1").arg(peer));
    startWork(std::move(request));
}

// Needs m_running to be empty. Only the thread affinity moves to the worker; ownership stays here
// until vssRequestFinished. The move must be made from this thread, where the request was built.
void ZmqServer::startWork(std::unique_ptr<HarvoVssRequest> request)
{
    m_running = std::move(request);
    m_running->moveToThread(&m_worker);
    m_running->startRequest();
}

// Sends identity, empty delimiter and body; the ROUTER socket uses the first frame to choose the
// peer. Sending does not block, so a slow peer cannot stall the main thread. True means ZeroMQ
// took the frames, not that they arrived: by default a ROUTER silently drops messages for a peer
// that has gone.
bool ZmqServer::sendReply(const QByteArray &identity, const QString &body, const QString &peer)
{
    if (!m_socket)
        return false;
    bool sent = true;
    if (!m_socket->send(zmq::buffer(identity.constData(), size_t(identity.size())),
            zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
        Logger::log(Logger::Server, QStringLiteral("Failed to send response header to %1").arg(peer));
        sent = false;
    }
    if (!m_socket->send(zmq::message_t(), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
        Logger::log(Logger::Server, QStringLiteral("Failed to send response seperator to %1").arg(peer));
        sent = false;
    }
    const QByteArray text = body.toUtf8();
    if (!m_socket->send(zmq::buffer(text.constData(), size_t(text.size())), zmq::send_flags::dontwait)) {
        Logger::log(Logger::Server, QStringLiteral("Failed to send response body "));
        sent = false;
    }
    return sent;
}

// Answers first, while the request still holds its identity and peer name, and then takes it out
// of the running slot or the line.
void ZmqServer::vssRequestFinished()
{
    auto *request = qobject_cast<HarvoVssRequest *>(sender());
    if (!request)
        return;
    const bool sent = sendReply(request->identity(), request->resultName(), request->peerName());
    Logger::log(Logger::Server,
        (sent ? QStringLiteral("Send work response to %1")
              : QStringLiteral("Failed to send work response to %1"))
            .arg(request->peerName()));
    if (request != m_running.get()) {
        // A waiting request that failed its checks: answered, and out of
        // the line; the running one goes on.
        const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(),
            [request](const std::unique_ptr<HarvoVssRequest> &held) { return held.get() == request; });
        if (waiting != m_waiting.end()) {
            waiting->release()->deleteLater();
            m_waiting.erase(waiting);
        }
        return;
    }
    // Released rather than reset: the object belongs to the worker thread, and deleteLater lets
    // that thread delete it. This also empties the slot before startWork fills it.
    m_running.release()->deleteLater();
    if (m_waiting.empty())
        return;
    // Oldest first. The pointer is moved out before the erase, which then removes just an empty
    // entry.
    std::unique_ptr<HarvoVssRequest> next = std::move(m_waiting.front());
    m_waiting.erase(m_waiting.begin());
    Logger::log(
        Logger::Server, QStringLiteral("Starting delayed work request from %1").arg(next->peerName()));
    startWork(std::move(next));
}
