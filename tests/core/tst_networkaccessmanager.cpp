/*
 * Runs HNetworkAccessManager against a local FakeService and checks which servers it accepts, how
 * it counts its replies and when it swaps the Qt manager inside it. Most tests start the service,
 * set a route, send a request and wait for finished, while the service's counters show what
 * arrived. The inner manager can come from a factory given by the test, which lets BrokenManager
 * take the place of a working one. initTestCase loads the test CA first, as later tests build on
 * the default TLS configuration. The last tests look at socket options and leftover threads.
 */
#include "fakecertificates.h"
#include "socketprobe.h"
#include "fakeservice.h"
#include "hnetworkaccessmanager.h"
#include "networkthreads.h"
#include "tlsconfig.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>


using Identity = FakeCertificates::Identity;
// A type has to be known to QVariant before it can be a test data column. The macro must stand at
// global scope, outside the namespaces.
Q_DECLARE_METATYPE(FakeCertificates::Identity)
Q_DECLARE_METATYPE(FakeService::Scheme)

namespace {

// A reply that fails at once with the given code and text, as a manager in a
// broken state answers.
class FailedReply : public QNetworkReply
{
public:
    FailedReply(const QNetworkRequest &request, QNetworkReply::NetworkError code, const QString &text,
        QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly);
        setError(code, text);
        setFinished(true);
        // Queued, so that the signal comes after get() has returned and the caller has connected
        // to it. isFinished() is true already before that.
        QMetaObject::invokeMethod(this, &QNetworkReply::finished, Qt::QueuedConnection);
    }
    // The reply is finished from the start, so there is nothing to stop.
    void abort() override { }

protected:
    // -1 tells the reader that no data will come.
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

// Stands in for the reply Qt gives when its bearer handling has left a
// manager "not accessible": the class name is what tells it.
class QDisabledNetworkReply : public FailedReply
{
    Q_OBJECT

public:
    // Q_OBJECT gives this class a name of its own in className(). FailedReply has no Q_OBJECT and
    // so goes by QNetworkReply, which keeps the two apart even with the same error code.
    QDisabledNetworkReply(const QNetworkRequest &request, const QString &text, QObject *parent)
        : FailedReply(request, QNetworkReply::NetworkSessionFailedError, text, parent)
    {
    }
};

namespace {

// The seam for a manager stuck in that state, or failing otherwise.
class BrokenManager : public QNetworkAccessManager
{
public:
    BrokenManager(bool qtRefusal, QNetworkReply::NetworkError code, const QString &text)
        : m_qtRefusal(qtRefusal)
        , m_code(code)
        , m_text(text)
    {
    }

protected:
    // Answers without touching the network, whatever the URL. The reply's parent is this manager,
    // so it is deleted with it at the latest.
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        if (m_qtRefusal)
            return new QDisabledNetworkReply(request, m_text, this);
        return new FailedReply(request, m_code, m_text, this);
    }

private:
    // Picks the reply class. When set, m_code is not used, since QDisabledNetworkReply brings its
    // own code.
    bool m_qtRefusal;
    QNetworkReply::NetworkError m_code;
    QString m_text;
};

QNetworkRequest requestTo(const FakeService &service, const QString &path)
{
    // The path is resolved against the service's base URL, so "/x" replaces any path there and
    // keeps host and port.
    return QNetworkRequest(service.baseUrl().resolved(QUrl(path)));
}

} // namespace

class TestNetworkAccessManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trustedChainPasses_data();
    void trustedChainPasses();
    void qtRejectsUntrustedServers_data();
    void qtRejectsUntrustedServers();
    void ownCheckAbortsWhatQtLetThrough_data();
    void ownCheckAbortsWhatQtLetThrough();
    void uncheckedHostMatchesExactly_data();
    void uncheckedHostMatchesExactly();
    void replyDestroyedEarlyLeavesNothingBehind_data();
    void replyDestroyedEarlyLeavesNothingBehind();
    void stuckManagerIsRecognised_data();
    void stuckManagerIsRecognised();
    void stuckManagerIsReplacedOnceRepliesAreGone();
    void managerDestroyedBeforeItsReplies();
    void handshakesRenewTheInnerManager_data();
    void handshakesRenewTheInnerManager();
    void keptConnectionsSendWithoutDelay_data();
    void keptConnectionsSendWithoutDelay();
    void newEncryptedConnectionSendsWithoutDelay();
    void deletedManagerLeavesNoNetworkThread_data();
    void deletedManagerLeavesNoNetworkThread();
};

void TestNetworkAccessManager::initTestCase()
{
    QFile ca(FakeCertificates::caCertificatePath());
    QVERIFY(ca.open(QIODevice::ReadOnly));
    // config is gone when this method returns; the tests depend on what load() leaves in the
    // process.
    TLSConfig config(ca.readAll());
    QVERIFY(config.load());
}

void TestNetworkAccessManager::trustedChainPasses_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::newRow("leaf of the CA") << Identity::Trusted;
    QTest::newRow("behind an intermediate") << Identity::Intermediate;
}

void TestNetworkAccessManager::trustedChainPasses()
{
    QFETCH(Identity, identity);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Https, identity));
    service.route("GET", "/hello", FakeReply::ok("hi"));

    HNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(requestTo(service, "/hello"));
    // Counted as soon as get() returns, before the test has run the event loop.
    QCOMPARE(manager.tracked_count(), 1);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("hi"));
    // An invalid QVariant means the property was not set, so the chain check had no objection.
    QVERIFY(!reply->property(HNetworkAccessManager::ChainRejectedProperty).isValid());

    delete reply;
    // The count falls within the delete itself; no event loop runs in between.
    QCOMPARE(manager.tracked_count(), 0);
}

void TestNetworkAccessManager::qtRejectsUntrustedServers_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::newRow("unknown CA") << Identity::UnknownCa;
    QTest::newRow("unknown CA with trusted root") << Identity::UnknownCaWithRoot;
    QTest::newRow("wrong host") << Identity::WrongHost;
}

void TestNetworkAccessManager::qtRejectsUntrustedServers()
{
    QFETCH(Identity, identity);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Https, identity));
    service.route("GET", "/hello", FakeReply::ok("hi"));

    HNetworkAccessManager manager;
    // Declared after manager, so it is destroyed before it. The other way round the manager would
    // delete the reply and the pointer would delete it again.
    std::unique_ptr<QNetworkReply> reply(manager.get(requestTo(service, "/hello")));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    // This code shows that Qt ended the handshake; a refusal by the program's own check gives
    // OperationCanceledError instead, as in the next test.
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(service.requestCount(), 0);
}

// Cases where Qt's own check is made to pass, so that only the program's
// second check stands between the request and the server.
void TestNetworkAccessManager::ownCheckAbortsWhatQtLetThrough_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::newRow("request trusts a foreign CA") << Identity::UnknownCaWithRoot;
    QTest::newRow("host mismatch ignored by the caller") << Identity::WrongHost;
}

void TestNetworkAccessManager::ownCheckAbortsWhatQtLetThrough()
{
    QFETCH(Identity, identity);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Https, identity));
    service.route("GET", "/secret", FakeReply::ok("data"));

    HNetworkAccessManager manager;
    QNetworkRequest request = requestTo(service, "/secret");
    // With the foreign CA among the trusted ones, Qt accepts the chain for this request.
    if (identity == Identity::UnknownCaWithRoot) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(config.caCertificates() << FakeCertificates::rogueCaCertificate());
        request.setSslConfiguration(config);
    }
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // The mismatch is named ahead, so Qt passes over that one error for that certificate.
    if (identity == Identity::WrongHost)
        reply->ignoreSslErrors(
            { QSslError(QSslError::HostNameMismatch, FakeCertificates::chain(Identity::WrongHost).first()) });
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);

    // This is the code a reply carries after an abort, so the refusal did not come from Qt's
    // handshake check.
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QVERIFY(!reply->property(HNetworkAccessManager::ChainRejectedProperty).toString().isEmpty());
    // A static function, so it speaks for the process and not for this manager.
    QVERIFY(HNetworkAccessManager::untrusted_chain_seen());
    QCOMPARE(service.requestCount(), 0); // aborted before the request went out
}

void TestNetworkAccessManager::uncheckedHostMatchesExactly_data()
{
    QTest::addColumn<QString>("unchecked");
    QTest::addColumn<bool>("passes");
    QTest::newRow("exact") << "localhost" << true;
    QTest::newRow("other case") << "LOCALHOST" << true;
    // "calhost" is contained in "localhost", so a search for part of the name would let it
    // through.
    QTest::newRow("part of the name") << "calhost" << false;
    QTest::newRow("none") << "" << false;
}

void TestNetworkAccessManager::uncheckedHostMatchesExactly()
{
    QFETCH(QString, unchecked);
    QFETCH(bool, passes);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Https, Identity::UnknownCa));
    service.route("GET", "/report", FakeReply::ok("ok"));

    HNetworkAccessManager::set_unchecked_host(unchecked);
    HNetworkAccessManager manager;
    QNetworkRequest request = requestTo(service, "/report");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The rogue CA replaces the list, so Qt finds the chain good in each row and the outcome
    // depends on the unchecked host.
    config.setCaCertificates({ FakeCertificates::rogueCaCertificate() });
    request.setSslConfiguration(config);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    // The setting is static. It is cleared ahead of the comparisons because a failing QCOMPARE
    // returns at once and would leave it to later tests.
    HNetworkAccessManager::set_unchecked_host(QString());

    QCOMPARE(reply->error() == QNetworkReply::NoError, passes);
    QCOMPARE(service.requestCount(), passes ? 1 : 0);
}

void TestNetworkAccessManager::replyDestroyedEarlyLeavesNothingBehind_data()
{
    QTest::addColumn<bool>("midBody");
    QTest::newRow("before the answer") << false;
    QTest::newRow("in the middle of the body") << true;
}

void TestNetworkAccessManager::replyDestroyedEarlyLeavesNothingBehind()
{
    QFETCH(bool, midBody);
    FakeService service;
    QVERIFY(service.start());
    service.route("GET", "/slow",
        midBody ? FakeReply::ok(QByteArray(4096, 'x')).chunked(64, 50) : FakeReply::stalled());
    service.route("GET", "/next", FakeReply::ok("next"));

    HNetworkAccessManager manager;
    QNetworkReply *early = manager.get(requestTo(service, "/slow"));
    if (midBody) {
        // The first progress signal shows that the body is on its way; isRunning() then confirms
        // that the rest is outstanding.
        QSignalSpy progress(early, &QNetworkReply::downloadProgress);
        QTRY_VERIFY(!progress.isEmpty());
        QVERIFY(early->isRunning());
    } else {
        // The request has reached the server, which holds its answer, so the delete hits a reply
        // that is still waiting.
        QTRY_COMPARE(service.requestCount(), 1);
    }
    delete early;
    QCOMPARE(manager.tracked_count(), 0);

    // The manager goes on as before.
    std::unique_ptr<QNetworkReply> next(manager.get(requestTo(service, "/next")));
    QSignalSpy finished(next.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(next->readAll(), QByteArray("next"));
    // A finished reply stays counted until it is destroyed.
    QCOMPARE(manager.tracked_count(), 1);
    next.reset();
    QCOMPARE(manager.tracked_count(), 0);
}

void TestNetworkAccessManager::stuckManagerIsRecognised_data()
{
    QTest::addColumn<bool>("qtRefusal");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stuck");
    const int sessionFailed = QNetworkReply::NetworkSessionFailedError;
    QTest::newRow("Qt's refusal") << true << sessionFailed << "Network access is disabled." << true;
    // Qt translates its texts: the class and code decide, not the words.
    QTest::newRow("Qt's refusal, translated")
        << true << sessionFailed << "Netzwerkzugriff ist deaktiviert." << true;
    // Shares the text with the real refusal, but neither the class nor the code.
    QTest::newRow("the words from another reply")
        << false << int(QNetworkReply::UnknownNetworkError) << "Network access is disabled." << false;
    QTest::newRow("other error") << false << int(QNetworkReply::ConnectionRefusedError)
                                 << "Connection refused" << false;
}

void TestNetworkAccessManager::stuckManagerIsRecognised()
{
    QFETCH(bool, qtRefusal);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, stuck);
    HNetworkAccessManager manager([qtRefusal, code, text] {
        return new BrokenManager(qtRefusal, QNetworkReply::NetworkError(code), text);
    });
    // BrokenManager answers by itself, so this address is not contacted.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl("https://localhost:1/x"))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(manager.is_stuck(), stuck);
}

void TestNetworkAccessManager::stuckManagerIsReplacedOnceRepliesAreGone()
{
    FakeService service;
    QVERIFY(service.start());
    service.route("GET", "/x", FakeReply::ok("fine"));

    int made = 0;
    // The first call yields a broken manager, later ones a working one. The return type is spelled
    // out because the two returns have different pointer types.
    HNetworkAccessManager manager([&made]() -> QNetworkAccessManager * {
        ++made;
        if (made == 1)
            return new BrokenManager(true, QNetworkReply::NetworkSessionFailedError,
                QStringLiteral("Network access is disabled."));
        return new QNetworkAccessManager;
    });

    std::unique_ptr<QNetworkReply> first(manager.get(requestTo(service, "/x")));
    QTRY_VERIFY(first->isFinished() && manager.is_stuck());

    // While a reply of the stuck manager is alive, requests stay on it.
    std::unique_ptr<QNetworkReply> second(manager.get(requestTo(service, "/x")));
    QSignalSpy secondFinished(second.get(), &QNetworkReply::finished);
    QTRY_COMPARE(secondFinished.count(), 1);
    // The stuck state is known, yet no second manager was made: the first one owns both replies,
    // and deleting it would take them along.
    QCOMPARE(made, 1);
    QCOMPARE(manager.tracked_count(), 2);

    first.reset();
    second.reset();
    QCOMPARE(manager.tracked_count(), 0);

    std::unique_ptr<QNetworkReply> third(manager.get(requestTo(service, "/x")));
    // With no reply left, the next request brings about the change, and the stuck mark is gone
    // with the old manager.
    QCOMPARE(made, 2);
    QVERIFY(!manager.is_stuck());
    QSignalSpy thirdFinished(third.get(), &QNetworkReply::finished);
    QTRY_COMPARE(thirdFinished.count(), 1);
    QCOMPARE(third->readAll(), QByteArray("fine"));
    // The two refused requests did not reach the server.
    QCOMPARE(service.requestCount(), 1);
}

void TestNetworkAccessManager::managerDestroyedBeforeItsReplies()
{
    FakeService service;
    QVERIFY(service.start());
    service.route("GET", "/stall", FakeReply::stalled());

    auto manager = std::make_unique<HNetworkAccessManager>();
    // A QPointer, because the manager deletes the reply and the test has to see that.
    QPointer<QNetworkReply> reply = manager->get(requestTo(service, "/stall"));
    // Waiting for the request puts the reply in mid-flight when the manager goes.
    QTRY_COMPARE(service.requestCount(), 1);
    manager.reset(); // its replies go with the inner manager, their hooks with it
    QVERIFY(reply.isNull());
    QTRY_COMPARE(service.openConnectionCount(), 0);
}

void TestNetworkAccessManager::handshakesRenewTheInnerManager_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("destroyWhileRetired");
    QTest::newRow("get, old reply ends") << QByteArray("GET") << false;
    QTest::newRow("post, old reply ends") << QByteArray("POST") << false;
    QTest::newRow("get, access object goes first") << QByteArray("GET") << true;
}

// Qt keeps every TLS session of a connection in the context its sockets
// share, for as long as the connection lives: after its handshake limit the
// inner manager is replaced, and the old one goes with its last reply.
void TestNetworkAccessManager::handshakesRenewTheInnerManager()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, destroyWhileRetired);
    FakeService service;
    QVERIFY(service.start());
    service.route("GET", "/stall", FakeReply::stalled());
    service.route(method, "/x", FakeReply::ok("x").closing()); // a handshake for every request

    // A QPointer turns null when its inner manager is deleted, so the list tells both how many
    // were made and which still live.
    QList<QPointer<QNetworkAccessManager>> made;
    auto manager = std::make_unique<HNetworkAccessManager>([&made] {
        auto *inner = new QNetworkAccessManager;
        made << inner;
        return inner;
    });
    manager->set_handshake_limit(2);
    // True for a complete answer within ten seconds. The reply is destroyed on return, so a send
    // leaves none behind on the manager that carried it.
    const auto send = [&] {
        QNetworkRequest request = requestTo(service, "/x");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        std::unique_ptr<QNetworkReply> reply(
            method == "GET" ? manager->get(request) : manager->post(request, QByteArrayLiteral("b")));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return finished.wait(10000) && reply->error() == QNetworkReply::NoError && reply->readAll() == "x";
    };

    // Two handshakes on the first inner manager, one of them for a reply that stays.
    QPointer<QNetworkReply> stalled = manager->get(requestTo(service, "/stall"));
    QTRY_COMPARE(service.requestCount(), 1);
    QVERIFY(send());
    // Two handshakes have reached the limit, but the change waits for the next request.
    QCOMPARE(made.size(), 1);

    // The next sends go to a new one; the reply in flight stays with the old.
    for (int i = 0; i < 2; ++i)
        QVERIFY(send());
    // Two sends cost two handshakes, so the second manager is at its limit as well and is still
    // the current one.
    QCOMPARE(made.size(), 2);
    QCOMPARE(manager->current_manager(), made.at(1).data());
    QCOMPARE(manager->retired_count(), 1);
    QVERIFY(!made.first().isNull());
    QVERIFY(stalled && stalled->isRunning());
    QVERIFY(send()); // the second one reached its limit too: it had no reply left, so it goes at once
    QCOMPARE(made.size(), 3);
    QTRY_VERIFY(made.at(1).isNull());
    // Still one: the first manager, held by the stalled reply.
    QCOMPARE(manager->retired_count(), 1);
    // Two connections on the first manager (the stalled reply and one send), two on the second and
    // one on the third.
    QCOMPARE(service.connectionCount(), 5);

    if (destroyWhileRetired) {
        // Takes the retired manager with it, and through that the stalled reply, without a turn of
        // the event loop.
        manager.reset();
        QVERIFY(stalled.isNull());
        QVERIFY(made.first().isNull());
    } else {
        delete stalled.data();
        // The count falls at once, while the deletion of the manager itself may need the event
        // loop, so the next check waits.
        QCOMPARE(manager->retired_count(), 0);
        QTRY_VERIFY(made.first().isNull());
        QCOMPARE(manager->tracked_count(), 0);
    }
    QTRY_COMPARE(service.openConnectionCount(), 0);
}

void TestNetworkAccessManager::keptConnectionsSendWithoutDelay_data()
{
    QTest::addColumn<FakeService::Scheme>("scheme");
    QTest::newRow("http") << FakeService::Scheme::Http;
    QTest::newRow("https") << FakeService::Scheme::Https;
}

// Qt writes a request's head and body apart: with Nagle's algorithm on, a
// server's delayed acknowledgement would hold every small body back.
void TestNetworkAccessManager::keptConnectionsSendWithoutDelay()
{
    QFETCH(FakeService::Scheme, scheme);
    FakeService service;
    QVERIFY(service.start(scheme, Identity::Trusted));
    service.route("POST", "/small", FakeReply::ok("ok"));

    HNetworkAccessManager manager;
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<QNetworkReply> reply(manager.post(requestTo(service, "/small"), "body"));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QList<int> flags = testsockets::noDelayOfConnectionsTo(service.port());
        // An empty list contains no 0 either, so without this the next check could pass with no
        // connection looked at.
        QVERIFY(!flags.isEmpty());
        QVERIFY2(!flags.contains(0), "a kept connection still waits for acknowledgements");
    }
    // Shows that both requests shared one connection, so the second really went over a kept one.
    QCOMPARE(service.connectionCount(), 1);
}

// Set at the handshake, so already the first request of a connection goes
// out at once. The server holds its answer while the socket is looked at.
void TestNetworkAccessManager::newEncryptedConnectionSendsWithoutDelay()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Https, Identity::Trusted));
    service.route("POST", "/small", FakeReply::ok("ok").delayed(30000));

    HNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.post(requestTo(service, "/small"), "body"));
    QTRY_COMPARE(service.requestCount(), 1);
    const QList<int> flags = testsockets::noDelayOfConnectionsTo(service.port());
    // One socket, so the flag read belongs to the connection that carried this request.
    QCOMPARE(flags.size(), 1);
    QVERIFY2(!flags.contains(0), "the first request of a new connection waits for acknowledgements");
    // Ends the request without waiting for the held answer.
    reply->abort();
}

void TestNetworkAccessManager::deletedManagerLeavesNoNetworkThread_data()
{
    QTest::addColumn<FakeService::Scheme>("scheme");
    QTest::newRow("http") << FakeService::Scheme::Http;
    QTest::newRow("https") << FakeService::Scheme::Https;
}

void TestNetworkAccessManager::deletedManagerLeavesNoNetworkThread()
{
    // The wait on deletion counts one Qt network thread per manager that
    // sent HTTP: a manager that sent one has exactly one, and none is left
    // once it is deleted.
    QFETCH(FakeService::Scheme, scheme);
    FakeService service;
    QVERIFY(service.start(scheme));
    service.route("GET", "/hello", FakeReply::ok("hi"));
    // Network threads that are already running are noted here, so they do not count against this
    // manager.
    const QList<qint64> before = networkthreads::alive();
    auto manager = std::make_unique<HNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> reply(manager->get(requestTo(service, "/hello")));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(reply->readAll(), QByteArray("hi"));
    // The extra thread outlasts the finished reply, since it belongs to the manager.
    QCOMPARE(networkthreads::alive().size(), before.size() + 1);
    // The reply goes first; manager.reset() would delete it and leave this pointer with a dead
    // object.
    reply.reset();
    manager.reset();
    // Compared without waiting, so the thread has to be over when the destructor returns.
    // Comparing the lists and not just their sizes also catches one thread in place of another.
    QCOMPARE(networkthreads::alive(), before);
}

QTEST_GUILESS_MAIN(TestNetworkAccessManager)
#include "tst_networkaccessmanager.moc"
