// The sign-in program's end of the link, against a main program that accepts
// the connection and then stays silent, and one that answers.
#include "link/messagetype.h"
#include "link/reader.h"
#include "link/writer.h"
#include "rpc.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// The main program's end: accepts every connection; answers the hello with
// app_config when told to, else reads and says nothing.
class MainStandIn : public QObject
{
public:
    explicit MainStandIn(bool answers)
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this, answers] {
            QTcpSocket *socket = server.nextPendingConnection();
            sockets.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, answers] {
                in.read(socket->readAll(),
                    [this, socket, answers](login_ipc::message_type type, const QByteArray &) {
                        if (type != login_ipc::link_hello)
                            return;
                        ++hellos;
                        if (answers)
                            socket->write(login_ipc::writer::frame(login_ipc::app_config, "{}"));
                    });
            });
        });
    }
    bool closedByPeer() const
    {
        return sockets.size() == 1 && sockets.first()->state() == QAbstractSocket::UnconnectedState;
    }

    QTcpServer server;
    QList<QTcpSocket *> sockets;
    login_ipc::reader in;
    int hellos = 0;
};

} // namespace

class TestLinkClient : public QObject
{
    Q_OBJECT

private slots:
    void silentMainProgramIsGivenUp();
    void answeringMainProgramKeepsTheLink();
};

void TestLinkClient::silentMainProgramIsGivenUp()
{
    MainStandIn main(false);
    QVERIFY(main.server.isListening());
    entryway::rpc link(main.server.serverPort(), "0123456789abcdef");
    link.set_answer_timeout(300);
    QSignalSpy timedOut(&link, &entryway::rpc::timed_out);
    int frames = 0;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(link.connect([&frames](qint64, const QByteArray &) { ++frames; }));
    QTRY_COMPARE_WITH_TIMEOUT(main.hellos, 1, 5000);
    QVERIFY(timedOut.wait(5000));
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(frames, 0);
    QVERIFY(!link.connected());
    QVERIFY(!link.send(login_ipc::quitplease, QByteArray()));
    // The other end sees the link closed.
    QTRY_VERIFY_WITH_TIMEOUT(main.closedByPeer(), 5000);
}

void TestLinkClient::answeringMainProgramKeepsTheLink()
{
    MainStandIn main(true);
    QVERIFY(main.server.isListening());
    entryway::rpc link(main.server.serverPort(), "0123456789abcdef");
    link.set_answer_timeout(300);
    QSignalSpy timedOut(&link, &entryway::rpc::timed_out);
    QList<qint64> frames;
    QVERIFY(link.connect([&frames](qint64 type, const QByteArray &) { frames.append(type); }));
    QTRY_COMPARE_WITH_TIMEOUT(frames, QList<qint64> { login_ipc::app_config }, 5000);
    // Once the main program has answered, a quiet link is a user at work.
    QVERIFY(!timedOut.wait(900));
    QVERIFY(link.connected());
    QVERIFY(link.send(login_ipc::quitplease, QByteArray()));
    QVERIFY(!main.closedByPeer());
}

QTEST_GUILESS_MAIN(TestLinkClient)
#include "tst_linkclient.moc"
