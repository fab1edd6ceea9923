/*
 * Tests the local callback server over real TCP connections. Before each test, and each table row,
 * init() starts a fresh server with a page, a path and the expected state S1. exchange() plays the
 * browser: it sends raw bytes, waits for the server to close the connection and returns what came
 * back, so an empty answer stands for a connection closed without a reply. The request table pairs
 * such bytes with the expected status and reported code, while the other tests cover resuming, a
 * second start, idle connections and the page text.
 */
#include "httpserver.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using hauth::httpserver;

namespace {

const QByteArray Page = "<p>page</p>";

// Sends the pieces (with %PORT% filled in) and gives back all that was
// answered before the server closed the connection.
QByteArray exchange(quint16 port, const QList<QByteArray> &pieces)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // This text is neither empty nor the start of an HTTP answer, so a failed connection fails the
    // rows that expect a silent close as well as those that expect a status.
    if (!socket.waitForConnected(5000))
        return "no connection";
    QList<QByteArray> filled;
    for (QByteArray piece : pieces) {
        // "BYTEWISE" sends the rest one byte at a time.
        const bool bytewise = piece.startsWith("BYTEWISE");
        // The port is filled in before the piece is split, because the placeholder could not be
        // found once it is spread over single bytes.
        piece.replace("%PORT%", QByteArray::number(port));
        if (!bytewise) {
            filled.append(piece);
            continue;
        }
        // The marker is 8 characters long, so mid(8) leaves just the request.
        for (char c : piece.mid(8))
            filled.append(QByteArray(1, c));
    }
    for (const QByteArray &piece : qAsConst(filled)) {
        socket.write(piece);
        socket.flush();
        // Waiting runs this thread's event loop, so the server gets a chance to read one piece
        // before the next is written; otherwise the pieces could arrive as a single read. Single
        // bytes wait 0 ms to keep the bytewise row short.
        QTest::qWait(piece.size() == 1 ? 0 : 5);
    }
    QByteArray answer;
    QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    // Picks up anything still buffered when the wait ends.
    return answer + socket.readAll();
}

// Carries the state S1 that init() announces, so it is accepted only as long as that state has not
// been used.
const QByteArray GoodHead
    = "GET /callback?code=abc&state=S1 HTTP/1.1\r\nHost: localhost:%PORT%\r\nAccept: */*\r\n\r\n";

} // namespace

class TestCallbackServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestHeads_data();
    void requestHeads();
    void oneCallbackThenClosed();
    void startsOnce();
    void idleConnectionsDropped();
    void pageHelpers();

private:
    std::unique_ptr<httpserver> m_server;
};

void TestCallbackServer::init()
{
    m_server = std::make_unique<httpserver>();
    m_server->set_page(Page);
    // No port is passed in. Tests read the one in use from port(), and exchange() puts it into the
    // Host header.
    QVERIFY(m_server->start(QStringLiteral("/callback")));
    m_server->expect(QStringLiteral("S1"));
}

void TestCallbackServer::cleanup()
{
    m_server.reset();
}

void TestCallbackServer::requestHeads_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("status"); // empty: closed without an answer
    QTest::addColumn<QString>("code"); // the code reported, empty when nothing is

    QTest::newRow("callback in one read") << QList<QByteArray> { GoodHead } << QByteArray("200") << "abc";
    QTest::newRow("head split at every byte")
        << QList<QByteArray> { "BYTEWISE" + GoodHead } << QByteArray("200") << "abc";
    QTest::newRow("loopback address as host")
        << QList<QByteArray> { "GET /callback?code=abc&state=S1 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n" }
        << QByteArray("200") << "abc";
    QTest::newRow("post is reported as get") << QList<QByteArray> {
        "POST /callback?code=abc&state=S1 HTTP/1.1\r\nHost: localhost:%PORT%\r\nContent-Length: 0\r\n\r\n"
    } << QByteArray("200") << "abc";
    QTest::newRow("repeated item keeps the last") << QList<QByteArray> {
        "GET /callback?code=a&state=S1&code=b HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n"
    } << QByteArray("200") << "b";
    // The 200 answer is compared with the page for this row too: the favicon request gets the same
    // body as the callback, but no signal and no use of the state.
    QTest::newRow("favicon answered, not reported")
        << QList<QByteArray> { "GET /favicon.ico HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n" }
        << QByteArray("200") << "";
    QTest::newRow("other path") << QList<QByteArray> {
        "GET /other?code=abc&state=S1 HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n"
    } << QByteArray("404") << "";
    QTest::newRow("wrong state") << QList<QByteArray> {
        "GET /callback?code=abc&state=S2 HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n"
    } << QByteArray("400") << "";
    QTest::newRow("no state") << QList<QByteArray> {
        "GET /callback?code=abc HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n"
    } << QByteArray("400") << "";
    // From this row on the connection is closed without a status: a method that is not taken, a
    // malformed request line or header, a Host that is foreign or absent, and a head that is too
    // long. A well-formed request with the wrong path or state gets 404 or 400 instead.
    QTest::newRow("OPTIONS") << QList<QByteArray> {
        "OPTIONS /callback HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n"
    } << QByteArray() << "";
    QTest::newRow("lower-case method")
        << QList<QByteArray> { "get /callback?code=abc&state=S1 HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n" }
        << QByteArray() << "";
    QTest::newRow("absolute-form target") << QList<QByteArray> {
        "GET http://localhost:%PORT%/callback?code=abc&state=S1 HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n"
    } << QByteArray() << "";
    QTest::newRow("one-letter version")
        << QList<QByteArray> { "GET /callback?code=abc&state=S1 H\r\nHost: localhost:%PORT%\r\n\r\n" }
        << QByteArray() << "";
    QTest::newRow("no version") << QList<QByteArray> {
        "GET /callback?code=abc&state=S1\r\nHost: localhost:%PORT%\r\n\r\n"
    } << QByteArray() << "";
    QTest::newRow("header without colon")
        << QList<QByteArray> { "GET /callback?code=abc&state=S1 HTTP/1.1\r\nHost localhost\r\n\r\n" }
        << QByteArray() << "";
    QTest::newRow("foreign host") << QList<QByteArray> {
        "GET /callback?code=abc&state=S1 HTTP/1.1\r\nHost: evil.example:%PORT%\r\n\r\n"
    } << QByteArray() << "";
    QTest::newRow("no host") << QList<QByteArray> { "GET /callback?code=abc&state=S1 HTTP/1.1\r\n\r\n" }
                             << QByteArray() << "";
    // The piece is 19 + MaxHeadBytes + 10 bytes long and has no blank line, so the server has to
    // give up at its bound instead of waiting for the head to end.
    QTest::newRow("head beyond the bound")
        << QList<QByteArray> { "GET /callback?code=" + QByteArray(httpserver::MaxHeadBytes + 10, 'a') }
        << QByteArray() << "";
}

void TestCallbackServer::requestHeads()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, status);
    QFETCH(QString, code);
    // The spy has to exist before the exchange, since the signal is emitted while exchange() runs
    // the event loop.
    QSignalSpy reported(m_server.get(), &httpserver::request);
    const QByteArray answer = exchange(quint16(m_server->port()), pieces);
    if (status.isEmpty()) {
        QCOMPARE(answer, QByteArray());
    } else {
        QVERIFY2(answer.startsWith("HTTP/1.0 " + status + " "), answer.constData());
        // The body starts after the 4 bytes of the blank line. For a 200 the page is 11 bytes, so
        // the header must read Content-Length: 11; a body cut short would no longer match its
        // announced length.
        const int bodyAt = answer.indexOf("\r\n\r\n") + 4;
        QVERIFY(answer.contains("Content-Length: " + QByteArray::number(answer.size() - bodyAt) + "\r\n"));
        if (status == "200")
            QCOMPARE(answer.mid(bodyAt), Page);
    }
    if (code.isEmpty()) {
        QCOMPARE(reported.size(), 0);
        return;
    }
    QCOMPARE(reported.size(), 1);
    // Holds for the POST row as well, which is reported under the name GET.
    QCOMPARE(reported.at(0).at(0).toString(), QStringLiteral("GET"));
    QCOMPARE(reported.at(0).at(1).toString(), QStringLiteral("/callback"));
    // The parameters come as a map with one value per name, so code=a&state=S1&code=b leaves b.
    const QVariantMap params = reported.at(0).at(2).toMap();
    QCOMPARE(params.value("code").toString(), code);
    QCOMPARE(params.value("state").toString(), QStringLiteral("S1"));
}

void TestCallbackServer::oneCallbackThenClosed()
{
    QSignalSpy reported(m_server.get(), &httpserver::request);
    const quint16 port = quint16(m_server->port());
    QVERIFY(exchange(port, { GoodHead }).startsWith("HTTP/1.0 200"));
    QCOMPARE(reported.size(), 1);
    // An accepted callback ends the listening by itself; the connection attempt below confirms it
    // from outside.
    QVERIFY(!m_server->is_listening());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(2000));

    // The next sign-in listens again, on the same port, for its own state.
    QVERIFY(m_server->resume());
    QCOMPARE(m_server->port(), int(port));
    QVERIFY(exchange(port, { GoodHead }).startsWith("HTTP/1.0 400")); // S1 was used
    // The refused request did not stop the server: a new state is enough here, without another
    // resume().
    m_server->expect(QStringLiteral("S3"));
    QVERIFY(exchange(port, { "GET /callback?code=z&state=S3 HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n" })
                .startsWith("HTTP/1.0 200"));
    // Counts the S1 and S3 callbacks. The 400 in between was not reported.
    QCOMPARE(reported.size(), 2);
}

void TestCallbackServer::startsOnce()
{
    const int port = m_server->port();
    QVERIFY(port > 0);
    // A second start must fail and leave the running server as it was, with its first port and
    // path.
    QVERIFY(!m_server->start(QStringLiteral("/other")));
    QCOMPARE(m_server->port(), port);
    QCOMPARE(m_server->path(), QStringLiteral("/callback"));
}

void TestCallbackServer::idleConnectionsDropped()
{
    httpserver server;
    server.set_idle_timeout(200);
    QVERIFY(server.start(QStringLiteral("/callback")));
    QList<QTcpSocket *> idle;
    // Goes four past the client limit. The system completes a TCP handshake before the server
    // accepts the connection, so the extra sockets connect as well, and they too have to end up
    // closed.
    for (int i = 0; i < httpserver::MaxClients + 4; ++i) {
        // The test object is the parent, so the sockets are still freed if a check returns early;
        // otherwise qDeleteAll frees them at the end.
        auto *s = new QTcpSocket(this);
        s->connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        QVERIFY(s->waitForConnected(2000));
        // An unfinished head: the server keeps waiting for the rest until its 200 ms idle timeout.
        s->write("GET /callback");
        idle.append(s);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(idle.cbegin(), idle.cend(),
            [](QTcpSocket *s) { return s->state() == QAbstractSocket::UnconnectedState; }),
        10000);
    qDeleteAll(idle);
}

void TestCallbackServer::pageHelpers()
{
    const QByteArray page = hauth::login_success_page();
    QVERIFY(page.contains("<title>Login successful</title>"));
    QVERIFY(page.contains("You can close this window now."));
}

QTEST_GUILESS_MAIN(TestCallbackServer)
#include "tst_callbackserver.moc"
