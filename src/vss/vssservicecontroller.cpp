/*
 * Turns service control calls into the life of one ZmqServer. Starting reads the port from the
 * arguments, builds a server with the channel keys and queues its startServer; stopping and
 * pausing both destroy it, so resuming normally builds a fresh one. The server has no parent, so
 * this class must delete it, and the QPointer becoming null is what tells resume that none is
 * left.
 */
#include "vssservicecontroller.h"

#include "vss/vssprotocol.h"
#include "vsslogger.h"
#include "zmqserver.h"

bool VssServiceController::requestPort(const QStringList &arguments, int *port, QString *problem)
{
    *port = HVss::protocol::firstPort;
    const int option = arguments.indexOf(QStringLiteral("-p"));
    // A -p without -e is ignored, not reported.
    if (!arguments.contains(QStringLiteral("-e")) || option < 0)
        return true;
    // When -p is the last argument, value() gives an empty string, which fails the conversion and
    // selects the first message below.
    const QString value = arguments.value(option + 1);
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    // Port 0 would walk the whole low range, one failed bind at a time.
    if (!ok || number < 1 || number > 65535) {
        *problem = value.isEmpty() ? QStringLiteral("-p needs a port number (1 to 65535)")
                                   : QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(value);
        // The port still holds the protocol's first one here, so a caller may ignore the result,
        // as createServer does.
        return false;
    }
    *port = number;
    return true;
}

VssServiceController::VssServiceController(
    const QStringList &arguments, const HVss::ChannelKeys &keys, QObject *parent)
    : QObject(parent)
    , m_arguments(arguments)
    , m_keys(keys)
{
}

VssServiceController::~VssServiceController()
{
    delete m_server;
}

void VssServiceController::createServer()
{
    int port = HVss::protocol::firstPort;
    QString problem;
    requestPort(m_arguments, &port, &problem);
    int bound = HVss::protocol::portBound;
    if (port != HVss::protocol::firstPort) {
        Logger::log(Logger::Core, QStringLiteral("Using debug port %1").arg(port));
        // The bound is exclusive and capped one past the last valid port: for 65535 it is 65536,
        // leaving that single port to try.
        bound = qMin(65536, port + HVss::protocol::portCount);
    }
    m_server = new ZmqServer(port, bound, m_keys);
    if (m_providerFactory)
        m_server->setProviderFactory(m_providerFactory);
    // Queued, so that a failed bind throws from the event loop, where the application can catch
    // it, and not through this call.
    QMetaObject::invokeMethod(m_server, &ZmqServer::startServer, Qt::QueuedConnection);
}

void VssServiceController::start()
{
    createServer();
}

void VssServiceController::discardServer(const QString &line)
{
    if (m_server) {
        if (m_server->state() == ZmqServer::Listening)
            m_server->stopServer();
        // At once, not later: after a stop the event loop ends, and the
        // worker thread must end before the process does.
        delete m_server;
    }
    Logger::log(Logger::Controller, line);
}

void VssServiceController::stop()
{
    discardServer(QStringLiteral("Stopped Server"));
}

void VssServiceController::pause()
{
    discardServer(QStringLiteral("Paused Server"));
}

void VssServiceController::resume()
{
    Logger::log(Logger::Controller, QStringLiteral("Starting Server"));
    // A server that was stopped but not deleted is started again in place. One in another state is
    // left alone.
    if (m_server && m_server->state() == ZmqServer::Stopped)
        QMetaObject::invokeMethod(m_server, &ZmqServer::startServer, Qt::QueuedConnection);
    else if (!m_server)
        createServer();
    Logger::log(Logger::Controller, QStringLiteral("Started Server"));
}
