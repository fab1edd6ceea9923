// fake-entryway <port>: connects to the main program on 127.0.0.1:<port>,
// introduces itself with the session secret from HARVO_LINK_SECRET, and
// relays frames between the main program and a test on the control port
// HARVO_FAKE_ENTRYWAY_CONTROL (HARVO_FAKE_ENTRYWAY_SECRET replaces the
// secret). Frames from the test go to the main program,
// except these commands:
//   9001 write the payload to standard error
//   9002 exit with the payload's number as code
//   9003 crash (abort)
//   9004 introduce itself again, with the payload as the secret
//   9005 as 9001, then answer 9005 to the test once the main program has
//        read all of it (standard error must be a pipe)
// Frames of the main program go to the test as they are.
#include "link/messagetype.h"
#include "link/reader.h"
#include "link/writer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <sys/ioctl.h>

namespace {

QByteArray helloPayload(const QByteArray &secret)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("secret"), QString::fromLatin1(secret) } }).toJson();
}

// Waits until the reader of standard error has taken everything written to it.
bool stderrDrained()
{
    QDeadlineTimer deadline(10000);
    int unread = 0;
    while (ioctl(2, FIONREAD, &unread) == 0 && unread > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return unread == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 64;
    const quint16 port = quint16(QByteArray(argv[1]).toUInt());
    const quint16 controlPort = quint16(qgetenv("HARVO_FAKE_ENTRYWAY_CONTROL").toUInt());

    QTcpSocket control;
    control.connectToHost(QStringLiteral("127.0.0.1"), controlPort);
    if (!control.waitForConnected(5000))
        return 65;
    QTcpSocket link;
    link.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!link.waitForConnected(5000))
        return 66;

    auto toMain = std::make_shared<login_ipc::writer>(&link);
    auto toTest = std::make_shared<login_ipc::writer>(&control);
    login_ipc::reader fromMain;
    login_ipc::reader fromTest;
    // HARVO_FAKE_ENTRYWAY_SECRET plays a program that does not know the secret.
    const QByteArray secret = qEnvironmentVariableIsSet("HARVO_FAKE_ENTRYWAY_SECRET")
        ? qgetenv("HARVO_FAKE_ENTRYWAY_SECRET")
        : qgetenv("HARVO_LINK_SECRET");
    toMain->write(login_ipc::link_hello, helloPayload(secret));

    // Declared after the writers, so it goes first at exit: a socket closed
    // in its destructor then reaches none of the handlers below, which use
    // the writers.
    QObject handlers;
    QObject::connect(&link, &QTcpSocket::readyRead, &handlers, [&]() {
        fromMain.read(
            link.readAll(), [&](login_ipc::message_type t, const QByteArray &p) { toTest->write(t, p); });
    });
    QObject::connect(
        &link, &QTcpSocket::disconnected, &handlers, [&]() { toTest->write(9100, QByteArray()); });
    QObject::connect(&control, &QTcpSocket::disconnected, &app, [] { QCoreApplication::exit(67); });
    QObject::connect(&control, &QTcpSocket::readyRead, &handlers, [&]() {
        fromTest.read(control.readAll(), [&](login_ipc::message_type t, const QByteArray &p) {
            switch (int(t)) {
            case 9001:
                fwrite(p.constData(), 1, size_t(p.size()), stderr);
                fflush(stderr);
                break;
            case 9005:
                fwrite(p.constData(), 1, size_t(p.size()), stderr);
                fflush(stderr);
                toTest->write(9005, stderrDrained() ? QByteArray("read") : QByteArray("unread"));
                break;
            case 9002:
                link.flush();
                QCoreApplication::exit(p.toInt());
                break;
            case 9003:
                abort();
            case 9004:
                toMain->write(login_ipc::link_hello, helloPayload(p));
                break;
            default:
                toMain->write(t, p);
            }
        });
    });
    return app.exec();
}
