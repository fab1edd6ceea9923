/*
 * Carries one copy request through its exchange with the service as a chain of queued steps.
 * startChecking makes the messaging context, startServiceDiscovery greets one port per run and
 * queues itself for the next, and startRequestPrivate sends the work on the socket that got the
 * answer. The outcomes meet in end(), which tears down socket and context before it emits
 * finished. m_port outlives the request, so the next search begins at the port that answered last;
 * m_aborted is never cleared, so an aborted requester serves no further request.
 */
#include "requester.h"

#include "logger.h"
#include "vss/channelkeys.h"
#include "vss/vssprotocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <zmq.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace HVss {

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("vssrequester"));
}

// Waits are cut into slices so that an abort is seen soon.
constexpr int sliceMs = 50;

QString text(const zmq::message_t &message)
{
    return QString::fromUtf8(static_cast<const char *>(message.data()), int(message.size()));
}

} // namespace

Requester::Settings::Settings()
    : firstPort(protocol::firstPort)
    , portCount(protocol::portCount)
{
}

// The header declares m_settings before m_port, so the settings are ready when m_port reads them;
// swapping the two would read an unset value.
Requester::Requester(QObject *parent)
    : QObject(parent)
    , m_port(m_settings.firstPort)
{
}

Requester::~Requester()
{
    // Destroying a context waits until its sockets are closed, so the socket goes first, here and
    // in end().
    closeSocket();
    m_context.reset();
}

void Requester::setSettings(const Settings &settings)
{
    m_settings = settings;
    m_port = settings.firstPort;
}

// Call this again only after finished: replacing m_context while m_socket is open would leave the
// old context waiting for that socket. req must not be null, as startRequestPrivate reads its
// folder and path.
void Requester::startChecking(std::shared_ptr<CopyRequest> req)
{
    m_current = std::move(req);
    m_result = NoResult;
    try {
        m_context = std::make_unique<zmq::context_t>(1);
    } catch (const zmq::error_t &error) {
        log().error(
            QStringLiteral("Unable to set up messaging: %1").arg(QString::fromLocal8Bit(error.what())));
        end(NoService);
        return;
    }
    QMetaObject::invokeMethod(this, &Requester::startServiceDiscovery, Qt::QueuedConnection);
}

// False means unusable keys, which ends the search at once. Messaging errors are thrown instead
// and caught by startServiceDiscovery, which then goes on to the next port.
bool Requester::openSocket()
{
    QString problem;
    const ChannelKeys keys = ChannelKeys::load(true, &problem);
    if (!keys.isValid()) {
        log().error(QStringLiteral("No keys for the shadow-copy service: %1").arg(problem));
        return false;
    }
    m_socket = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::req);
    // Otherwise an undelivered greeting would outlive the close, and destroying the context would
    // wait for it on a port where nobody listens.
    m_socket->set(zmq::sockopt::linger, 0);
    // Identity and keys apply only to connections made after they are set, so connect comes last.
    // It succeeds even when nothing listens; that shows only as a missing answer.
    const QByteArray identity = protocol::socketIdentity();
    m_socket->set(zmq::sockopt::routing_id, zmq::buffer(identity.constData(), size_t(identity.size())));
    // Only the service holding the user's key completes the handshake.
    m_socket->set(zmq::sockopt::curve_serverkey, keys.serverPublic.toStdString());
    m_socket->set(zmq::sockopt::curve_publickey, keys.clientPublic.toStdString());
    m_socket->set(zmq::sockopt::curve_secretkey, keys.clientSecret.toStdString());
    m_socket->connect(protocol::endpoint(m_port).toStdString());
    return true;
}

void Requester::closeSocket()
{
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
}

void Requester::end(int result)
{
    m_result = result;
    closeSocket();
    m_context.reset();
    if (m_current)
        log().trace(QStringLiteral("Completed request %1").arg(m_current->text()));
    emit finished();
}

// Tries the port in m_port. A time-out, a wrong answer and a messaging error all lead to the next
// one; with the default range and wait, 20 silent ports take about 20 times 2 s = 40 s.
void Requester::startServiceDiscovery()
{
    try {
        if (!openSocket()) {
            end(NoService);
            return;
        }
        (void)m_socket->send(
            zmq::buffer(protocol::greeting, sizeof(protocol::greeting) - 1), zmq::send_flags::dontwait);
        QElapsedTimer waited;
        waited.start();
        zmq::pollitem_t item { static_cast<void *>(*m_socket), 0, ZMQ_POLLIN, 0 };
        while (!m_aborted && waited.elapsed() <= m_settings.greetingWaitMs) {
            // The clock may pass the limit after the loop's test; at least 1 ms keeps the poll
            // from getting -1, which waits without end.
            const int remaining = int(qMax<qint64>(1, m_settings.greetingWaitMs - waited.elapsed()));
            if (zmq::poll(&item, 1, std::chrono::milliseconds(qMin(10, remaining))) > 0)
                break;
            QCoreApplication::processEvents();
        }
        if (item.revents & ZMQ_POLLIN) {
            // One part, and exactly the answer: anything else is not our service.
            QStringList parts;
            zmq::message_t part;
            do {
                if (!m_socket->recv(part, zmq::recv_flags::dontwait))
                    break;
                parts.append(text(part));
            } while (part.more());
            if (parts == QStringList { QString::fromLatin1(protocol::greetingAnswer) }) {
                log().trace(QStringLiteral("Got VSS response on port %1").arg(m_port));
                QMetaObject::invokeMethod(this, &Requester::startRequestPrivate, Qt::QueuedConnection);
                return;
            }
            log().error(QStringLiteral("Got malformed or unknown response on port %1").arg(m_port));
        }
    } catch (const zmq::error_t &error) {
        log().error(QStringLiteral("Messaging failed on port %1: %2")
                        .arg(m_port)
                        .arg(QString::fromLocal8Bit(error.what())));
    }
    if (m_aborted) {
        end(NoService);
        return;
    }
    ++m_port;
    // With the default range the last port is 44585; reaching 44566 + 20 = 44586 sets m_port back
    // to the first, where the next request begins.
    if (m_port >= m_settings.firstPort + m_settings.portCount) {
        m_port = m_settings.firstPort;
        end(NoService);
        return;
    }
    // A REQ socket still waiting for an answer refuses another send, so the next port gets a new
    // socket.
    closeSocket();
    QMetaObject::invokeMethod(this, &Requester::startServiceDiscovery, Qt::QueuedConnection);
}

int Requester::readResponse(const QString &text)
{
    const qint32 state = protocol::stateOfResultName(text);
    switch (state) {
    case protocol::Success:
        return Copied;
    case protocol::PartialSuccess:
        return PartlyCopied;
    case protocol::InvalidCopyLocation:
        return FolderRefused;
    case protocol::NoFilesToCopy:
        return NoFileToCopy;
    case protocol::Fail:
        return CopyFailed;
    case protocol::VssFail:
        return SnapshotFailed;
    // NoResult is 0 and passes the caller's test for negative values, so this answer ends as
    // NoResult and not as BadAnswer.
    case protocol::InitialState:
        log().error(QStringLiteral("FATAL ERROR IN VSS SERVICE"));
        return NoResult;
    default:
        break;
    }
    if (text == QLatin1String("MSG_UNKNOWN_ERROR"))
        log().error(QStringLiteral("Unkonwn error returned from vss service"));
    else
        log().error(QStringLiteral("Invalid response from vss service"));
    return -1;
}

bool Requester::copyIsWhole() const
{
    // The copy is what gets uploaded: a plain file of this user, of the
    // size the file had when this attempt started.
    struct stat st = {};
    // lstat does not follow links, so a link at target fails the test for a plain file.
    if (::lstat(QFile::encodeName(m_current->target).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_uid != ::geteuid()) {
        log().error(QStringLiteral("The copy %1 is not a file of this user").arg(m_current->target));
        return false;
    }
    // If the file had 1000 bytes when the attempt started and 1200 in the snapshot, the copy is
    // refused and the request ends as CopyFailed.
    if (st.st_size != m_current->size) {
        log().error(QStringLiteral("The copy %1 has %2 bytes, the file had %3")
                        .arg(m_current->target)
                        .arg(st.st_size)
                        .arg(m_current->size));
        return false;
    }
    return true;
}

void Requester::startRequestPrivate()
{
    // Stays when the wait ends by time-out or abort. Each part of an answer overwrites it, so the
    // last part read decides.
    int result = NoAnswer;
    try {
        if (!m_socket->send(zmq::buffer(protocol::workToken, sizeof(protocol::workToken) - 1),
                zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
            log().error(QStringLiteral("Could not send work request header"));
            end(SendFailed);
            return;
        }
        const QByteArray body = protocol::workBody(m_current->folder, QStringList { m_current->path });
        if (!m_socket->send(zmq::buffer(body.constData(), size_t(body.size())), zmq::send_flags::dontwait)) {
            log().error(QStringLiteral("Could not send work request body"));
            end(SendFailed);
            return;
        }
        log().trace(QStringLiteral("Started request"));
        QElapsedTimer waited;
        waited.start();
        zmq::pollitem_t item { static_cast<void *>(*m_socket), 0, ZMQ_POLLIN, 0 };
        bool more = true;
        // One limit, five minutes by default, covers all parts together. No events are processed
        // here, so queued calls to this thread wait; abort() gets through because it sets an
        // atomic flag directly.
        while (more && !m_aborted && waited.elapsed() <= m_settings.workWaitMs) {
            const int remaining = int(qMax<qint64>(1, m_settings.workWaitMs - waited.elapsed()));
            if (zmq::poll(&item, 1, std::chrono::milliseconds(qMin(sliceMs, remaining))) <= 0)
                continue;
            zmq::message_t part;
            if (!m_socket->recv(part, zmq::recv_flags::dontwait))
                continue;
            const QString answer = text(part);
            if (answer.isEmpty()) {
                log().error(QStringLiteral("Got empty response to work request"));
                result = BadAnswer;
                break;
            }
            result = readResponse(answer);
            if (result < 0) {
                log().trace(QStringLiteral("Unable to update state after request response %1").arg(answer));
                result = BadAnswer;
                break;
            }
            more = part.more();
        }
    } catch (const zmq::error_t &error) {
        log().error(QStringLiteral("Messaging failed during the request: %1")
                        .arg(QString::fromLocal8Bit(error.what())));
        result = SendFailed;
    }
    // Only a full success is checked on disk; PartlyCopied goes out as answered.
    if (result == Copied && !copyIsWhole())
        result = CopyFailed;
    end(result);
}

} // namespace HVss
