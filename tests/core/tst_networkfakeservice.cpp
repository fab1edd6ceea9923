// The fake service itself, at the wire: what later tests rely on it for.
#include "fakecertificates.h"
#include "fakecredentialhandler.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakepushserver.h"
#include "fakeservice.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

// Sends raw bytes and collects everything until the server closes or the
// collected bytes satisfy done.
class RawClient
{
public:
    // The connect only starts here and finishes once the event loop runs. Bytes given to send
    // before that wait in the socket's write buffer, so a test can send straight after
    // constructing the client.
    explicit RawClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
    }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    const QByteArray &received() const { return m_received; }
    // Also true after a failed connect, so a test that waits on this should check the received
    // bytes as well.
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// The extra argument must consist of whole header lines, each ending in CRLF, because the CRLF
// added after it is the blank line that ends the header block. With extra left empty, that CRLF
// directly follows the Host line.
QByteArray get(const QByteArray &target, const QByteArray &extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

} // namespace

namespace {

// The fake's websocket answers every text in upper case.
void echoUpperCase(FakeService &service, QObject *context)
{
    // The context object bounds the outer connection: it goes away with the test object or the
    // service, whichever is destroyed first. The inner connection uses the socket as its own
    // context, so the lambda cannot run on a destroyed socket.
    QObject::connect(&service, &FakeService::webSocketConnected, context, [](QWebSocket *socket) {
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
            [socket](const QString &text) { socket->sendTextMessage(text.toUpper()); });
    });
}

// Makes the fake's CA the sole accepted root for this client, replacing the system's list instead
// of adding to it. It has to run before open, since the TLS handshake takes the configuration set
// by then. On a plain ws connection it has no effect.
void trustFakeCa(QWebSocket &client)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({ FakeCertificates::caCertificate() });
    client.setSslConfiguration(config);
}

} // namespace

// Each slot builds its own FakeService, so routes, recorded requests and connection counts start
// fresh for every test and every data row. The sockets make progress only while the event loop
// runs, which is why results are awaited with the QTRY macros instead of being read right after a
// send. A slot ending in _data fills the table for the slot of the same name, which then runs once
// per row.
class TestNetworkFakeService : public QObject
{
    Q_OBJECT

private slots:
    void keepAliveCarriesRequestsOnOneConnection();
    void chunkedReplyIsFramed();
    void chunkedRequestIsJoinedAndRecorded();
    void ranges_data();
    void ranges();
    void dropAfterBytes_data();
    void dropAfterBytes();
    void stallHoldsUntilTheClientLeaves();
    void routesChooseNewestMatch_data();
    void routesChooseNewestMatch();
    void basicCredentials_data();
    void basicCredentials();
    void storageRefusesWhatTheServiceRefuses_data();
    void storageRefusesWhatTheServiceRefuses();
    void secureWebSocketIsRecorded();
    void webSocketOnTheServicePort_data();
    void webSocketOnTheServicePort();
    void pushTakesTheTokensStorageTakes();
};

void TestNetworkFakeService::keepAliveCarriesRequestsOnOneConnection()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    service.route("GET", "/a", FakeReply::ok("one"));
    service.route("GET", "/b", FakeReply::ok("two"));

    RawClient client(service.port());
    // Both requests go out in one write, before any reply has come back, so the service has to
    // split them itself and answer in order.
    client.send(get("/a") + get("/b")); // pipelined
    // The collected text can end in "two" only once the second body is in. By then the first reply
    // must have arrived too, so the checks below need no further waiting.
    QTRY_VERIFY(client.received().endsWith("two"));
    QVERIFY(client.received().contains("one"));
    QVERIFY(!client.closed());
    QCOMPARE(service.connectionCount(), 1);
    QCOMPARE(service.requestCount(), 2);
    // The connection value recorded with each request ties it to the socket it came in on; equal
    // values mean the second request did not open a new one.
    QCOMPARE(service.requests().at(1).connection, service.requests().at(0).connection);

    // The same socket is used a third time, now asking for the close. Until this request the
    // connection had to stay open, as checked above.
    client.send(get("/a", "Connection: close\r\n"));
    QTRY_VERIFY(client.closed());
    QVERIFY(client.received().contains("Connection: close"));
}

void TestNetworkFakeService::chunkedReplyIsFramed()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    // Eight bytes in chunks of three give 3 + 3 + 2, followed by the zero-length chunk that ends
    // the body.
    service.route("GET", "/c", FakeReply::ok("abcdefgh").chunked(3));

    RawClient client(service.port());
    client.send(get("/c"));
    // The connection stays open after the reply, so the end is recognised by the terminating chunk
    // and not by a close.
    QTRY_VERIFY(client.received().endsWith("0\r\n\r\n"));
    const QByteArray &text = client.received();
    QVERIFY(text.contains("Transfer-Encoding: chunked"));
    // A chunked message must not carry a Content-Length as well; the two framings exclude each
    // other.
    QVERIFY(!text.contains("Content-Length"));
    // The leading blank line anchors the match at the end of the headers, so nothing can stand
    // between them and the first chunk.
    QVERIFY(text.endsWith("\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n2\r\ngh\r\n0\r\n\r\n"));
}

void TestNetworkFakeService::chunkedRequestIsJoinedAndRecorded()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    service.route("POST", "/up", FakeReply::withStatus(204));

    RawClient client(service.port());
    // The target and body are chosen to exercise decoding: %20 in the path, %2B in a query value,
    // a query field without a value, and a chunk size followed by an extension. The chunks "wiki"
    // (4) and "pedia" (5) must join to "wikipedia", with neither the sizes nor ";ext=1" left in
    // the body.
    client.send("POST /up%20load/x?name=a%2Bb&flag HTTP/1.1\r\nHost: localhost\r\nX-Id: 42\r\n"
                "Transfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n");
    // The route is for "/up" only, so this one is a 404, but recorded whole.
    QTRY_COMPARE(service.requestCount(), 1);
    const FakeRequest request = service.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/up load/x"));
    // An encoded plus must come back as a literal plus, not as a space.
    QCOMPARE(request.queryItem("name"), QStringLiteral("a+b"));
    QVERIFY(request.query.hasQueryItem("flag"));
    // Sent as "X-Id" and looked up as "x-id": header names compare without regard to case.
    QCOMPARE(request.header("x-id"), QByteArray("42"));
    QCOMPARE(request.body, QByteArray("wikipedia"));
    QTRY_VERIFY(client.received().startsWith("HTTP/1.1 404"));
}

void TestNetworkFakeService::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<bool>("honour");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");
    // The rows assume the ten-byte body "abcdefghij", positions 0 to 9. Both ends of a range are
    // inclusive, so 2-4 is the three bytes "cde".
    QTest::newRow("middle") << QByteArray("bytes=2-4") << true << 206 << QByteArray("cde")
                            << QByteArray("bytes 2-4/10");
    QTest::newRow("open end") << QByteArray("bytes=7-") << true << 206 << QByteArray("hij")
                              << QByteArray("bytes 7-9/10");
    // A suffix range counts from the end: the last 2 of 10 bytes start at 10 - 2 = 8.
    QTest::newRow("suffix") << QByteArray("bytes=-2") << true << 206 << QByteArray("ij")
                            << QByteArray("bytes 8-9/10");
    // An end past the body is cut to the last position, so 8-99 is answered as 8-9.
    QTest::newRow("end past size") << QByteArray("bytes=8-99") << true << 206 << QByteArray("ij")
                                   << QByteArray("bytes 8-9/10");
    QTest::newRow("beyond the end") << QByteArray("bytes=10-") << true << 416 << QByteArray()
                                    << QByteArray("bytes */10");
    QTest::newRow("not a range") << QByteArray("lines=1-2") << true << 416 << QByteArray()
                                 << QByteArray("bytes */10");
    // With range handling turned off the same request gets the whole body and status 200, which is
    // how a test can play a server that does not support resuming.
    QTest::newRow("ignored") << QByteArray("bytes=2-4") << false << 200 << QByteArray("abcdefghij")
                             << QByteArray();
}

void TestNetworkFakeService::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(bool, honour);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    FakeReply reply = FakeReply::ok("abcdefghij");
    service.route("GET", "/file", honour ? reply : reply.ignoringRange());

    QNetworkAccessManager manager;
    QNetworkRequest request(service.baseUrl().resolved(QUrl("/file")));
    request.setRawHeader("Range", range);
    std::unique_ptr<QNetworkReply> answer(manager.get(request));
    // The spy can be attached after get, because the reply reports finished from the event loop
    // and not from within the call.
    QSignalSpy finished(answer.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(answer->readAll(), body);
    // rawHeader returns an empty array for a header that is absent, so the "ignored" row also
    // proves that no Content-Range was sent.
    QCOMPARE(answer->rawHeader("Content-Range"), contentRange);
}

void TestNetworkFakeService::dropAfterBytes_data()
{
    QTest::addColumn<int>("chunkSize");
    // A chunk size of 0 stands for an unchunked reply, so one test body covers both framings.
    QTest::newRow("whole body") << 0;
    QTest::newRow("chunked") << 5;
}

void TestNetworkFakeService::dropAfterBytes()
{
    QFETCH(int, chunkSize);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    // The limit counts bytes on the wire, status line and headers included, not body bytes. A body
    // of 1000 bytes is far longer than the limit, so the cut falls inside the reply in both rows.
    service.route("GET", "/big", FakeReply::ok(QByteArray(1000, 'z')).chunked(chunkSize).droppedAfter(90));

    RawClient client(service.port());
    client.send(get("/big"));
    // The size is compared after the close, when no more bytes can arrive; earlier, a partial read
    // could give a smaller number.
    QTRY_VERIFY(client.closed());
    QCOMPARE(client.received().size(), 90);
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\r\n"));
}

void TestNetworkFakeService::stallHoldsUntilTheClientLeaves()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    service.route("GET", "/never", FakeReply::stalled());
    service.route("GET", "/late", FakeReply::ok("late").delayed(20));

    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> stalled(
        manager.get(QNetworkRequest(service.baseUrl().resolved(QUrl("/never")))));
    std::unique_ptr<QNetworkReply> late(
        manager.get(QNetworkRequest(service.baseUrl().resolved(QUrl("/late")))));
    QSignalSpy lateFinished(late.get(), &QNetworkReply::finished);
    QTRY_COMPARE(lateFinished.count(), 1);
    QCOMPARE(late->readAll(), QByteArray("late"));
    // The delayed reply has come through by now, so the stalled request is shown to be held on
    // purpose and not just slow, and it does not block the other one.
    QVERIFY(stalled->isRunning());
    // A request counts as soon as it has been received, even if it gets no answer.
    QCOMPARE(service.requestCount(), 2);

    // Aborting ends the stalled connection. The one that served "/late" is kept by the manager for
    // reuse, so the cache has to be cleared too before the service's open count can fall to 0.
    stalled->abort();
    late.reset();
    manager.clearConnectionCache();
    QTRY_COMPARE(service.openConnectionCount(), 0);
}

void TestNetworkFakeService::routesChooseNewestMatch_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("exact") << QByteArray("GET") << QByteArray("/hfs/u") << QByteArray("exact");
    QTest::newRow("query item chooses")
        << QByteArray("GET") << QByteArray("/hfs/u?mode=list") << QByteArray("list");
    // A query in a route must match in full: "mode=list&x=1" is not "mode=list", so the choice
    // falls back to the route without a query, which takes any query.
    QTest::newRow("extra query field")
        << QByteArray("GET") << QByteArray("/hfs/u?mode=list&x=1") << QByteArray("exact");
    QTest::newRow("other query value")
        << QByteArray("GET") << QByteArray("/hfs/u?mode=bin") << QByteArray("exact");
    QTest::newRow("prefix") << QByteArray("GET") << QByteArray("/hfs/u/deep/file") << QByteArray("prefix");
    QTest::newRow("any method") << QByteArray("DELETE") << QByteArray("/hfs/u") << QByteArray("any");
    // The body of the error answer names the method and path, so a failing test shows which route
    // it lacks.
    QTest::newRow("none") << QByteArray("GET") << QByteArray("/other")
                          << QByteArray("no route for GET /other");
}

void TestNetworkFakeService::routesChooseNewestMatch()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, answer);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    // The order of registration matters. "older" and "exact" have the same pattern, and the later
    // one must win. The "*" method comes first, so it answers only what the GET routes after it do
    // not match, such as the DELETE row.
    service.route("*", "/hfs/u", FakeReply::ok("any"));
    service.route("GET", "/hfs/u/*", FakeReply::ok("prefix"));
    service.route("GET", "/hfs/u", FakeReply::ok("older"));
    service.route("GET", "/hfs/u", FakeReply::ok("exact"));
    service.route("GET", "/hfs/u?mode=list", FakeReply::ok("list"));

    QNetworkAccessManager manager;
    QNetworkRequest request(service.baseUrl().resolved(QUrl::fromEncoded(target)));
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    // An error status does not keep the body from being read, so the "none" row can be compared in
    // the same way as the others.
    QCOMPARE(reply->readAll(), answer);
}

void TestNetworkFakeService::basicCredentials_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<QByteArray>("userAgent");
    QTest::addColumn<int>("status");
    // The password itself contains a colon. Only the first colon separates the two parts, so this
    // must be read as user "anna" with password "s3cret:x".
    const QByteArray right = "Basic " + QByteArray("anna:s3cret:x").toBase64();
    const QByteArray xml = "application/xml";
    const QByteArray client = "Desktop_Client";
    QTest::newRow("right") << QByteArray("/hfs/anna") << right << xml << client << 200;
    // The path says "Anna" while the credentials say "anna": the user in the path is matched
    // without regard to case.
    QTest::newRow("user in other case") << QByteArray("/hfs/Anna") << right << xml << client << 200;
    QTest::newRow("wrong password") << QByteArray("/hfs/anna")
                                    << "Basic " + QByteArray("anna:nope").toBase64() << xml << client << 401;
    QTest::newRow("other user's path") << QByteArray("/hfs/bert") << right << xml << client << 401;
    QTest::newRow("garbage") << QByteArray("/hfs/anna") << QByteArray("Basic %%%") << xml << client << 401;
    // This row and the next expect 404 and not 401: another scheme or a longer path is not treated
    // as a failed login, and no route is registered to answer it.
    QTest::newRow("bearer is not for it")
        << QByteArray("/hfs/anna") << QByteArray("Bearer t") << xml << client << 404;
    QTest::newRow("deeper path is not for it")
        << QByteArray("/hfs/anna/dev") << right << xml << client << 404;
    QTest::newRow("no XML accepted") << QByteArray("/hfs/anna") << right << QByteArray("text/html") << client
                                     << 406;
    QTest::newRow("no client name") << QByteArray("/hfs/anna") << right << xml << QByteArray() << 400;
}

void TestNetworkFakeService::basicCredentials()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, accept);
    QFETCH(QByteArray, userAgent);
    QFETCH(int, status);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    auto accounts = std::make_shared<FakeCredentialHandler>();
    accounts->addUser("anna", "s3cret:x");
    service.addHandler(accounts);

    QNetworkAccessManager manager;
    QNetworkRequest request(service.baseUrl().resolved(QUrl::fromEncoded(path)));
    request.setRawHeader("Authorization", authorization);
    request.setRawHeader("Accept", accept);
    // When no User-Agent is set, Qt sends a default one of its own. The "no client name" row thus
    // checks that a name which is not the client's is refused with 400.
    if (!userAgent.isEmpty())
        request.setRawHeader("User-Agent", userAgent);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
}

// The account model refuses what the service would refuse, so a client that
// leaves out a header or sends a field the service does not know fails by
// itself; a test can turn one check off.
void TestNetworkFakeService::storageRefusesWhatTheServiceRefuses_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("leftOut"); // header not sent
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("disabled"); // FakeHfsHandler::Check turned off, 0 for none
    QTest::addColumn<int>("status");
    const int none = 0;
    QTest::newRow("listing as the client sends it")
        << QByteArray("GET") << QByteArray("/hfs/anna/PC1/Docs?mode=list") << QByteArray() << QByteArray()
        << none << 200;
    // One row for each header the service insists on. The request is otherwise the same as the
    // listing above, so the missing header is the sole cause of the 400.
    for (const char *header : { "User-Agent", "x-hftp-version", "X-ID", "X-Hfs-DeviceName-Base64" }) {
        QTest::addRow("without %s", header) << QByteArray("GET") << QByteArray("/hfs/anna/PC1/Docs?mode=list")
                                            << QByteArray(header) << QByteArray() << none << 400;
    }
    // Leaves out a header that gives 400 in the loop above, but with that check off, so the
    // listing succeeds again.
    QTest::newRow("header check off")
        << QByteArray("GET") << QByteArray("/hfs/anna/PC1/Docs?mode=list") << QByteArray("X-ID")
        << QByteArray() << int(FakeHfsHandler::ClientHeaders) << 200;
    QTest::newRow("extra query field") << QByteArray("GET") << QByteArray("/hfs/anna/PC1/Docs?mode=list&x=1")
                                       << QByteArray() << QByteArray() << none << 400;
    QTest::newRow("extra field allowed")
        << QByteArray("GET") << QByteArray("/hfs/anna/PC1/Docs?mode=list&x=1") << QByteArray() << QByteArray()
        << int(FakeHfsHandler::KnownQueryFields) << 200;
    QTest::newRow("extra field on mkDir")
        << QByteArray("POST") << QByteArray("/hfs/anna/PC1/Docs/a?mkDir=true&p=1") << QByteArray()
        << QByteArray() << none << 400;
    QTest::newRow("mkDir") << QByteArray("POST") << QByteArray("/hfs/anna/PC1/Docs/a?mkDir=true")
                           << QByteArray() << QByteArray() << none << 200;
    // Folder "a" does not exist here even though the "mkDir" row creates it, because each row
    // starts with a new model. Creating "a/b" therefore fails with 404, as parents are not made on
    // the way.
    QTest::newRow("mkDir without its parent")
        << QByteArray("POST") << QByteArray("/hfs/anna/PC1/Docs/a/b?mkDir=true") << QByteArray()
        << QByteArray() << none << 404;
    QTest::newRow("device") << QByteArray("POST") << QByteArray("/hfs/anna/PC2") << QByteArray()
                            << QByteArray("cid=7&type=PC&display_name=PC2") << none << 200;
    QTest::newRow("device without display name")
        << QByteArray("POST") << QByteArray("/hfs/anna/PC2") << QByteArray() << QByteArray("cid=7&type=PC")
        << none << 400;
    // The form is the same as in the "device" row that succeeds; without its Content-Type the body
    // is not accepted as a form.
    QTest::newRow("form without its type")
        << QByteArray("POST") << QByteArray("/hfs/anna/PC2") << QByteArray("Content-Type")
        << QByteArray("cid=7&type=PC&display_name=PC2") << none << 400;
}

void TestNetworkFakeService::storageRefusesWhatTheServiceRefuses()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, leftOut);
    QFETCH(QByteArray, body);
    QFETCH(int, disabled);
    QFETCH(int, status);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    auto model = std::make_shared<FakeHfsModel>();
    // The token "t" has to agree with the Authorization header sent below.
    model->addUser("anna", "t");
    model->addDevice("anna", "PC1");
    model->addMountpoint("anna", "PC1", "Docs");
    auto handler = std::make_shared<FakeHfsHandler>(model);
    // Clears the one bit named by the row. For 0 the complement has every bit set, so all checks
    // stay on.
    handler->setChecks(FakeHfsHandler::Checks(FakeHfsHandler::AllChecks & ~disabled));
    service.addHandler(handler);

    QNetworkRequest request(service.baseUrl().resolved(QUrl::fromEncoded(target)));
    const QList<QPair<QByteArray, QByteArray>> headers = { { "User-Agent", "Desktop_Harvo 1.0" },
        { "x-hftp-version", "2.4" }, { "X-ID", "123456789012" }, { "X-Hfs-DeviceName-Base64", "UEMx" },
        { "Authorization", "Bearer t" }, { "Content-Type", "application/x-www-form-urlencoded" } };
    // The comparison is exact, case included, so the table must spell a header as it stands in
    // this list. A misspelt name would leave nothing out. An empty leftOut matches no entry, and
    // all headers are sent.
    for (const auto &header : headers) {
        if (header.first != leftOut)
            request.setRawHeader(header.first, header.second);
    }
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
}

void TestNetworkFakeService::secureWebSocketIsRecorded()
{
    FakeService service;
    QVERIFY(service.start());
    QSignalSpy connected(&service, &FakeService::webSocketConnected);
    // Connected before the client opens, so the echo is in place by the time the first text
    // arrives.
    echoUpperCase(service, this);

    QWebSocket client;
    trustFakeCa(client);
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    QUrl url = service.webSocketUrl();
    url.setPath(QStringLiteral("/ws/anna/token"));
    client.open(url);
    // The two ends learn of the connection at different moments, so both are awaited before a text
    // is sent.
    QTRY_COMPARE(connected.count(), 1);
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.sendTextMessage(QStringLiteral("{\"ping\":\"ok\"}"));
    QTRY_COMPARE(received.count(), 1);
    // The upper-case form proves that the text went through the service and back.
    QCOMPARE(received.first().first().toString(), QStringLiteral("{\"PING\":\"OK\"}"));
    // The upgrade request is recorded like any other, which lets later tests check the path and
    // token a client connected with.
    QCOMPARE(service.lastRequest().path, QStringLiteral("/ws/anna/token"));
}

void TestNetworkFakeService::webSocketOnTheServicePort_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("wss") << true;
    QTest::newRow("ws") << false;
}

// A client pointed at one address for every host group finds the push
// channel there too.
void TestNetworkFakeService::webSocketOnTheServicePort()
{
    QFETCH(bool, tls);
    FakeService service;
    // Set before start, while the service is not yet listening.
    service.setWebSocketsOnServicePort(true);
    QVERIFY(service.start(tls ? FakeService::Scheme::Https : FakeService::Scheme::Http));
    service.route("GET", "/plain", FakeReply::ok("plain"));
    QSignalSpy connected(&service, &FakeService::webSocketConnected);
    echoUpperCase(service, this);

    QWebSocket client;
    trustFakeCa(client);
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    // Built from baseUrl and not from webSocketUrl, so host and port are those of the plain
    // requests and just the scheme changes.
    QUrl url = service.baseUrl();
    url.setScheme(tls ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/ws/anna/token"));
    client.open(url);
    QTRY_COMPARE(connected.count(), 1);
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.sendTextMessage(QStringLiteral("hello"));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("HELLO"));
    // Checked before the plain request below, which would take its place as the last one.
    QCOMPARE(service.lastRequest().path, QStringLiteral("/ws/anna/token"));

    // Plain requests on the same port are still answered.
    QNetworkAccessManager network;
    QNetworkRequest request(service.baseUrl().resolved(QUrl(QStringLiteral("/plain"))));
    // In the wss row this request needs the fake's CA too, so it borrows the configuration already
    // set on the websocket. In the ws row it goes unused.
    request.setSslConfiguration(client.sslConfiguration());
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArray("plain"));
}

// A token the account's check accepts opens the push channel as it opens
// storage; one it refuses gets the 401 answer.
void TestNetworkFakeService::pushTakesTheTokensStorageTakes()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    auto model = std::make_shared<FakeHfsModel>();
    model->addUser(QStringLiteral("anna"), QStringLiteral("fixed-token"));
    // The check accepts a token the model was not given through addUser. The rows of calls at the
    // end show that it adds to the fixed token and does not replace it.
    model->setTokenCheck(
        [](const QString &, const QString &token) { return token == QLatin1String("issued"); });
    FakePushServer push(&service);
    push.setModel(model);
    // Opens a new connection for each token and returns the first text received, or an empty
    // string on a timeout, which then fails the contains check at the call. qWaitFor is used
    // because the QTRY macros leave with a plain return, which does not compile in a lambda that
    // returns a string.
    const auto answerFor = [&](const QString &token) {
        QWebSocket client;
        QSignalSpy received(&client, &QWebSocket::textMessageReceived);
        QUrl url = service.webSocketUrl();
        url.setPath(QStringLiteral("/ws/anna/") + token);
        client.open(url);
        if (!QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000))
            return QString();
        client.sendTextMessage(QStringLiteral(R"({"SUBSCRIBE":{"path":"ALL","UA":"Desktop_test"}})"));
        if (!QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000))
            return QString();
        return received.first().first().toString();
    };
    QVERIFY(answerFor(QStringLiteral("issued")).contains(QLatin1String("LAST_UUID")));
    QVERIFY(answerFor(QStringLiteral("fixed-token")).contains(QLatin1String("LAST_UUID")));
    // The refusal arrives as a text on an open websocket, not as a failed handshake: answerFor
    // gives an empty string unless the connection came up first.
    QVERIFY(answerFor(QStringLiteral("forged")).contains(QLatin1String("401")));
}

// Runs the tests with a core application, which provides the event loop the sockets need without
// requiring a display.
QTEST_GUILESS_MAIN(TestNetworkFakeService)
#include "tst_networkfakeservice.moc"
