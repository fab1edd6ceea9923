// The exception handlers: the network-down prober against local sockets,
// the account-lock poller against the fake service, and the dispatch.
#include "apisetup.h"
#include "applicationstate.h"
#include "clientcontext.h"
#include "fakeservice.h"
#include "handlers/accountlockedexceptionhandler.h"
#include "handlers/exception.h"
#include "handlers/exceptionhandlerregistry.h"
#include "handlers/networkdownexceptionhandler.h"
#include "handlers/serverconnectionerrorexceptionhandler.h"
#include "shelltestsupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Accepts connections; answers from the connection number `answerFrom` on.
class ProbeTarget : public QTcpServer
{
public:
    // With answerFrom 2, the first connection is accepted and left silent, and the second gets a
    // reply.
    explicit ProbeTarget(int answerFrom)
        : m_answerFrom(answerFrom)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so all of them
            // are taken.
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                if (connections >= m_answerFrom) {
                    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        socket->readAll();
                        // Even a 404 proves that the network is up; the tests expect the prober to
                        // take it as an answer. The zero length marks the reply as complete.
                        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                    });
                }
            }
        });
    }
    // Connections seen by this side, to be held against handler.probes(), the handler's own count.
    int connections = 0;

private:
    int m_answerFrom;
};

// A null cause leaves out both lock elements, which is how a test says that the lock was lifted.
// The capacity of -1 is looked for again in the account info afterwards.
QByteArray userDocument(const char *lockCause)
{
    QByteArray doc = "<user><username>alice</username><capacity>-1</capacity>";
    if (lockCause)
        doc += QByteArray("<read-locked>true</read-locked><locked-cause>") + lockCause + "</locked-cause>";
    return doc + "<devices><device><name>PC1</name></device></devices></user>";
}

} // namespace

class tst_ExceptionHandlers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void networkDownProbesUntilAnAnswer_data();
    void networkDownProbesUntilAnAnswer();
    void networkDownRefusesASecondWhileProbing();
    void accountLockPollsUntilLifted();
    void dispatchGoesToTheHandlerThatTakesIt();
};

void tst_ExceptionHandlers::initTestCase()
{
    // QSignalSpy gets the signal as a SIGNAL() string here, so the enum must be registered under
    // the name written in it.
    qRegisterMetaType<ExceptionHandler::ExceptionOutcome>("ExceptionHandler::ExceptionOutcome");
}

void tst_ExceptionHandlers::networkDownProbesUntilAnAnswer_data()
{
    QTest::addColumn<int>("answerFrom");
    QTest::newRow("first probe answered") << 1;
    QTest::newRow("silent, then answered") << 2;
    QTest::newRow("silent twice") << 3;
}

// The row's number is also the expected count of probes: with 3, two go unanswered and the third
// ends the handling.
void tst_ExceptionHandlers::networkDownProbesUntilAnAnswer()
{
    QFETCH(int, answerFrom);
    ProbeTarget target(answerFrom);
    QVERIFY(target.listen(QHostAddress::LocalHost));
    NetworkDownExceptionHandler handler;
    handler.setTarget(QStringLiteral("127.0.0.1"), target.serverPort());
    // The timeout is what is under test: a silent probe must end and be retried.
    handler.setIntervals(20, 20, 300);
    QSignalSpy outcome(&handler, SIGNAL(outcome(ExceptionHandler::ExceptionOutcome)));
    auto *exception = new NetworkDownException;
    QVERIFY(handler.canHandle(exception));
    handler.handle(exception);
    QVERIFY(handler.isHandling(Exception::NetworkDown));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 10000);
    QCOMPARE(outcome.first().at(0).toInt(), 0);
    QCOMPARE(handler.probes(), answerFrom);
    QCOMPARE(handler.state(), NetworkDownExceptionHandler::State::Idle);
    QVERIFY(!handler.isHandling(Exception::NetworkDown));
    // Time for a stray probe or a second outcome to show up before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(outcome.count(), 1);
}

void tst_ExceptionHandlers::networkDownRefusesASecondWhileProbing()
{
    // A number the test never reaches, so the probe stays unanswered and the handler stays busy.
    ProbeTarget target(1000);
    QVERIFY(target.listen(QHostAddress::LocalHost));
    NetworkDownExceptionHandler handler;
    handler.setTarget(QStringLiteral("127.0.0.1"), target.serverPort());
    // The 10 lets the first probe start almost at once; the two values of 10000 keep a timeout or
    // retry out of the test's time, so a second connection could only come from the second
    // handle().
    handler.setIntervals(10000, 10, 10000);
    handler.handle(new NetworkDownException);
    handler.handle(new NetworkDownException);
    QTRY_COMPARE(target.connections, 1);
    QTest::qWait(100);
    QCOMPARE(target.connections, 1);
    QCOMPARE(handler.probes(), 1);
}

void tst_ExceptionHandlers::accountLockPollsUntilLifted()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    // Set before Hftp::init() below, which is given the endpoints from the client context.
    qputenv("HARVO_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(service.baseUrl().port()));
    shelltest::installToken();
    QCOMPARE(Hftp::init("Harvo test", "PC1", clientcontext::current().endpoints().endpoints).code(),
        Error::NoError);
    Harvo::ApplicationState hub;
    Harvo::AccountInfo info;
    info.userName = QStringLiteral("alice");
    Harvo::ApplicationState::setAccountInfo(info);

    // While this reply stands, each poll finds the account locked and must bring no outcome.
    service.route("GET", "/hfs/alice", FakeReply::xml(userDocument("payment")));
    AccountLockedExceptionHandler handler;
    handler.setInterval(50);
    QSignalSpy outcome(&handler, SIGNAL(outcome(ExceptionHandler::ExceptionOutcome)));
    handler.handle(new AccountLockedException);
    QVERIFY(handler.isHandling(Exception::AccountLocked));
    // A second request shows that the handler keeps polling and doesn't stop after one look.
    QTRY_VERIFY(service.requestCount() >= 2);
    QCOMPARE(outcome.count(), 0);

    // Replaces the reply for the same path, so the next poll sees the account without its lock.
    service.route("GET", "/hfs/alice", FakeReply::xml(userDocument(nullptr)));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 10000);
    QVERIFY(!handler.isHandling(Exception::AccountLocked));
    QCOMPARE(Harvo::ApplicationState::accountInfo().lockError.code(), Error::NoError);
    // Nothing in this test set the capacity by hand; it can only have come from the polled
    // document, so the handler stores what it reads.
    QCOMPARE(Harvo::ApplicationState::accountInfo().capacity, qint64(-1));
}

void tst_ExceptionHandlers::dispatchGoesToTheHandlerThatTakesIt()
{
    ExceptionHandlerRegistry &registry = ExceptionHandlerRegistry::instance();
    ServerConnectionErrorExceptionHandler server;
    NetworkDownExceptionHandler network;
    // Long intervals keep the prober from finishing during the test, so isHandling() is still true
    // when it is checked.
    network.setTarget(QStringLiteral("127.0.0.1"), 1);
    network.setIntervals(60000, 60000, 60000);
    registry.add(QStringLiteral("serverConnectionError"), &server);
    registry.add(QStringLiteral("networkDownError"), &network);
    QVERIFY(!registry.dispatch(new ServerException)); // registered, but takes none
    QVERIFY(!registry.dispatch(new Exception));
    QVERIFY(registry.dispatch(new NetworkDownException));
    QVERIFY(network.isHandling(Exception::NetworkDown));
    // The registry is shared by the process and holds plain pointers to handlers on this stack, so
    // both entries are cleared before the handlers go out of scope.
    registry.add(QStringLiteral("serverConnectionError"), nullptr);
    registry.add(QStringLiteral("networkDownError"), nullptr);
}

QTEST_MAIN(tst_ExceptionHandlers)
#include "tst_exceptionhandlers.moc"
