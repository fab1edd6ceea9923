#include "qtsingleapplication.h"

#include "instancelock.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

namespace {

// A message is a 32-bit length and that many UTF-8 bytes; a peer gets no more.
constexpr quint32 MaxMessageBytes = 64 * 1024;

QString runtimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

} // namespace

QString QtSingleApplication::instanceName(const QString &programPath)
{
    const QByteArray digest
        = QCryptographicHash::hash(programPath.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("harvo-instance-") + QString::fromLatin1(digest.left(16));
}

QtSingleApplication::QtSingleApplication(int &argc, char **argv, bool guiEnabled)
    : QApplication(argc, argv, guiEnabled)
{
    const QString base = runtimeFolder() + QLatin1Char('/') + instanceName(applicationFilePath());
    m_socketPath = base + QStringLiteral(".sock");
    m_lock = new InstanceLock(base + QStringLiteral(".lock"));
    // A lock left by a process that died is taken over.
    const InstanceLock::State state = m_lock->acquire();
    if (state == InstanceLock::Refused)
        m_refusal = m_lock->refusal();
    m_primary = state == InstanceLock::Primary;
    if (!m_primary)
        return;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_socketPath);
    if (m_server->listen(m_socketPath))
        connect(m_server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnection);
}

QtSingleApplication::~QtSingleApplication()
{
    if (m_server)
        m_server->close();
    delete m_lock;
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    if (m_primary)
        return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The first instance may still be starting its listener: try until the deadline.
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(qMax(1, timeout - int(clock.elapsed()))))
            break;
        if (clock.elapsed() >= timeout)
            return false;
        QThread::msleep(50);
    }
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    stream << message.toUtf8();
    socket.write(frame);
    if (!socket.waitForBytesWritten(qMax(1, timeout - int(clock.elapsed()))))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(qMax(1, timeout - int(clock.elapsed())));
    return true;
}

void QtSingleApplication::activateWindow()
{
    if (QWidget *window = activeWindow()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

bool QtSingleApplication::event(QEvent *event)
{
    if (event->type() == QEvent::Close) {
        event->ignore();
        emit external_quit_called();
        return true;
    }
    return QApplication::event(event);
}

void QtSingleApplication::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32)))
                return;
            QDataStream peek(socket->peek(sizeof(quint32)));
            quint32 length = 0;
            peek >> length;
            if (length == 0xffffffffu || length > MaxMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(quint32) + length))
                return;
            QDataStream stream(socket);
            QByteArray bytes;
            stream >> bytes;
            socket->disconnectFromServer();
            emit messageReceived(QString::fromUtf8(bytes));
        });
    }
}
