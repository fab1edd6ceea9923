/*
 * Tests how AbstractNetworkManagerWorker checks changed credentials: it probes the service with a
 * GET request and accepts the new pair only once the service does. A test hands a pair to the
 * running Worker, whose next step takes it up and calls checkCredentials, then copies the accepted
 * pair and the check state to where the test can poll them. The state is CheckPending while a
 * probe is open, returns to CheckIdle on success and becomes CheckQuarantined on failure, which
 * holds back further probes until the interval ends. The number of requests at the fake service
 * shows whether a probe was sent or held back.
 */
#include "abstractnetworkmanagerworker.h"
#include "fakecredentialhandler.h"
#include "fakeservice.h"
#include "tlsconfig.h"

#include <QFile>
#include <QNetworkRequest>
#include <QtTest>

#include <atomic>

using Credentials = AbstractNetworkManagerWorker::Credentials;

namespace {

class Worker : public AbstractNetworkManagerWorker
{
public:
    Worker(const QString &user, const QString &password)
        : AbstractNetworkManagerWorker(user, password, Harvo::AccountDevice())
    {
        setTickInterval(5);
        setStopLimit(5000);
    }
    // A check that failed returns before the test's own stop(): the thread
    // still ends before the object goes.
    ~Worker() override
    {
        if (isRunning())
            stop(true);
    }

    // As a manager hands over the account's new credentials.
    void changeCredentials(const Credentials &pair)
    {
        QMutexLocker lock(&requestMutex());
        m_requested = pair;
        m_hasRequest = true;
    }
    bool accepted(const Credentials &pair)
    {
        QMutexLocker lock(&requestMutex());
        return m_accepted == pair;
    }

    // Copy of the check state as of the last finished step, so it can trail the worker by one
    // step.
    std::atomic<int> state { CheckIdle };
    std::atomic<int> steps { 0 };

protected:
    void work() override
    {
        {
            // The lock ends with this block, so it is not held during checkCredentials and can be
            // taken again below.
            QMutexLocker lock(&requestMutex());
            if (m_hasRequest)
                setCurrentCredentials(m_requested);
            m_hasRequest = false;
        }
        checkCredentials();
        QMutexLocker lock(&requestMutex());
        m_accepted = acceptedCredentials();
        state = checkState();
        // Raised last, so a test that sees a new count also finds that step's state and accepted
        // pair in place.
        ++steps;
    }
    bool isDrained() override { return true; }

private:
    Credentials m_requested;
    Credentials m_accepted;
    bool m_hasRequest = false;
};

// Runs a few more work steps and reports how many requests arrived meanwhile;
// -1 when the steps did not come within seconds.
int requestsAfterSteps(FakeService &service, Worker &worker, int count)
{
    const int until = worker.steps + count;
    QDeadlineTimer deadline(20000);
    while (worker.steps < until) {
        if (deadline.hasExpired())
            return -1;
        // Keeps this thread's event loop running between looks at the counter.
        QTest::qWait(1);
    }
    return service.requestCount();
}

} // namespace

class TestAbstractNetworkManagerWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void probeRequest_data();
    void probeRequest();
    void equalPairsSendNothing();
    void changedPairIsProbedOnceAndAccepted();
    void failedProbeIsQuarantined();
    void quarantineEndsAndProbesAgain();
    void noSecondProbeWhilePending();
    void probeCutByStopIsSentAfterRestart();
    void noProbeToUnsafeTarget_data();
    void noProbeToUnsafeTarget();

private:
    FakeService *service = nullptr;
};

void TestAbstractNetworkManagerWorker::initTestCase()
{
    // Workers must accept the fake service's certificate, so its CA is loaded once before any of
    // them starts.
    QFile ca(FakeCertificates::caCertificatePath());
    QVERIFY(ca.open(QIODevice::ReadOnly));
    TLSConfig config(ca.readAll());
    QVERIFY(config.load());
}

void TestAbstractNetworkManagerWorker::init()
{
    service = new FakeService;
    QVERIFY(service->start());
    auto accounts = std::make_shared<FakeCredentialHandler>();
    accounts->addUser(QStringLiteral("anna"), QStringLiteral("right"));
    service->addHandler(accounts);
    // The base URL is static and outlives a test, so setting it here also undoes the one that
    // noProbeToUnsafeTarget puts in place.
    AbstractNetworkManagerWorker::setProbeBaseUrl(service->baseUrl());
}

void TestAbstractNetworkManagerWorker::cleanup()
{
    delete service;
    service = nullptr;
}

// The user name is lower-cased both in the path and in the header, while the password stays as
// typed: "Anna" with "pw" gives /base/hfs/anna and the Base64 form of "anna:pw". A colon in the
// password does no harm, as Basic authentication splits at the first one.
void TestAbstractNetworkManagerWorker::probeRequest_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("capitals") << "Anna"
                              << "pw" << QByteArray("/base/hfs/anna")
                              << "Basic " + QByteArray("anna:pw").toBase64();
    QTest::newRow("e-mail") << "Bo@Example.com"
                            << "p:w" << QByteArray("/base/hfs/bo@example.com")
                            << "Basic " + QByteArray("bo@example.com:p:w").toBase64();
    // Left unescaped, these characters would start a new path segment, a query and a fragment, and
    // the request would go to another address.
    QTest::newRow("separators stay in the segment")
        << "a/b?c#d"
        << "" << QByteArray("/base/hfs/a%2Fb%3Fc%23d") << "Basic " + QByteArray("a/b?c#d:").toBase64();
    QTest::newRow("non-ASCII") << QString::fromUtf8("J\xc3\xbcrgen") << QString::fromUtf8("\xc3\xa9")
                               << QByteArray("/base/hfs/j%C3%BCrgen")
                               << "Basic " + QString::fromUtf8("j\xc3\xbcrgen:\xc3\xa9").toUtf8().toBase64();
}

void TestAbstractNetworkManagerWorker::probeRequest()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    const QNetworkRequest request = AbstractNetworkManagerWorker::probeRequest(
        QUrl("https://www.example.com/base"), { user, password });
    // Compares the encoded form, because a decoded path would show %2F as a plain slash and hide
    // the difference.
    QTEST(request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority), "target");
    QCOMPARE(request.url().host(), QStringLiteral("www.example.com"));
    QTEST(request.rawHeader("Authorization"), "authorization");
    QCOMPARE(request.rawHeader("User-Agent"), QByteArray("Desktop_Client"));
    QCOMPARE(request.rawHeader("Accept"), QByteArray("application/xml"));
}

// No new pair is handed over, so there is nothing to check and 20 steps must pass without a
// request.
void TestAbstractNetworkManagerWorker::equalPairsSendNothing()
{
    Worker worker(QStringLiteral("anna"), QStringLiteral("old"));
    worker.start();
    QCOMPARE(requestsAfterSteps(*service, worker, 20), 0);
    worker.stop(true);
}

void TestAbstractNetworkManagerWorker::changedPairIsProbedOnceAndAccepted()
{
    Worker worker(QStringLiteral("anna"), QStringLiteral("old"));
    worker.start();
    // The capital is deliberate: the pair is accepted exactly as handed over, while the probe
    // itself carries "anna" in its path and header.
    const Credentials next { QStringLiteral("Anna"), QStringLiteral("right") };
    worker.changeCredentials(next);
    QTRY_VERIFY(worker.accepted(next));
    QCOMPARE(worker.state.load(), int(AbstractNetworkManagerWorker::CheckIdle));
    // Twenty more steps after the acceptance leave the total at the one probe already sent.
    QCOMPARE(requestsAfterSteps(*service, worker, 20), 1);
    const FakeRequest probe = service->lastRequest();
    QCOMPARE(probe.method, QByteArray("GET"));
    QCOMPARE(probe.path, QStringLiteral("/hfs/anna"));
    QCOMPARE(probe.header("User-Agent"), QByteArray("Desktop_Client"));
    QCOMPARE(probe.header("Accept"), QByteArray("application/xml"));
    QString user, password;
    QVERIFY(probe.basicAuth(&user, &password));
    QCOMPARE(user, QStringLiteral("anna"));
    QCOMPARE(password, QStringLiteral("right"));
    worker.stop(false);
}

// A refused pair is not tried again while the quarantine lasts, here over 40 steps, and the
// earlier pair remains the accepted one.
void TestAbstractNetworkManagerWorker::failedProbeIsQuarantined()
{
    Worker worker(QStringLiteral("anna"), QStringLiteral("right"));
    worker.start();
    worker.changeCredentials({ QStringLiteral("anna"), QStringLiteral("wrong") });
    QTRY_COMPARE(worker.state.load(), int(AbstractNetworkManagerWorker::CheckQuarantined));
    QCOMPARE(requestsAfterSteps(*service, worker, 40), 1);
    QCOMPARE(worker.state.load(), int(AbstractNetworkManagerWorker::CheckQuarantined));
    QVERIFY(worker.accepted({ QStringLiteral("anna"), QStringLiteral("right") }));
    worker.stop(true);
}

void TestAbstractNetworkManagerWorker::quarantineEndsAndProbesAgain()
{
    Worker worker(QStringLiteral("anna"), QStringLiteral("right"));
    worker.setQuarantineInterval(50);
    worker.start();
    worker.changeCredentials({ QStringLiteral("anna"), QStringLiteral("wrong") });
    // The second request comes without another change of credentials, so it shows that the
    // quarantine of 50 ran out and the same pair was tried again.
    QTRY_VERIFY(service->requestCount() >= 2);
    // Once the service takes the pair, the probe after the running
    // quarantine has it accepted.
    service->route("GET", "/hfs/anna", FakeReply::xml("<user/>"));
    // Same password as before, despite the name: what changed is the service, whose new route now
    // answers this path with success.
    const Credentials fixed { QStringLiteral("anna"), QStringLiteral("wrong") };
    QTRY_VERIFY(worker.accepted(fixed));
    worker.stop(true);
}

void TestAbstractNetworkManagerWorker::noSecondProbeWhilePending()
{
    // The delay of 300 leaves room to see CheckPending and to run ten steps, at a tick of 5, while
    // the first probe is still open.
    service->route("GET", "/hfs/slow", FakeReply::withStatus(200).delayed(300));
    Worker worker(QStringLiteral("slow"), QStringLiteral("a"));
    worker.start();
    const Credentials next { QStringLiteral("slow"), QStringLiteral("b") };
    worker.changeCredentials(next);
    QTRY_COMPARE(worker.state.load(), int(AbstractNetworkManagerWorker::CheckPending));
    QCOMPARE(requestsAfterSteps(*service, worker, 10), 1);
    QTRY_VERIFY(worker.accepted(next));
    QCOMPARE(service->requestCount(), 1);
    worker.stop(true);
}

// The stop cuts a probe that has no answer yet, so the pair is neither accepted nor refused. The
// next run has to send it again, which takes the count from 1 to 2.
void TestAbstractNetworkManagerWorker::probeCutByStopIsSentAfterRestart()
{
    service->route("GET", "/hfs/stuck", FakeReply::stalled());
    Worker worker(QStringLiteral("stuck"), QStringLiteral("a"));
    worker.start();
    worker.changeCredentials({ QStringLiteral("stuck"), QStringLiteral("b") });
    QTRY_COMPARE(service->requestCount(), 1);
    worker.stop(true);
    QVERIFY(worker.isFinished());
    worker.start();
    QTRY_COMPARE(service->requestCount(), 2);
    QCOMPARE(worker.state.load(), int(AbstractNetworkManagerWorker::CheckPending));
    worker.stop(true);
}

// In a URL path "." and ".." are steps within the path and not names, and an empty name leaves no
// segment, so such a request would not address the user's own entry.
void TestAbstractNetworkManagerWorker::noProbeToUnsafeTarget_data()
{
    // An empty base stands for the fake service.
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QString>("user");
    QTest::newRow("no host") << QUrl("https://") << "anna";
    QTest::newRow("plain http") << QUrl("http://127.0.0.1:1") << "anna";
    QTest::newRow("empty user name") << QUrl() << "";
    QTest::newRow("user name '.'") << QUrl() << ".";
    QTest::newRow("user name '..'") << QUrl() << "..";
}

void TestAbstractNetworkManagerWorker::noProbeToUnsafeTarget()
{
    QFETCH(QUrl, base);
    QFETCH(QString, user);
    if (!base.isEmpty())
        AbstractNetworkManagerWorker::setProbeBaseUrl(base);
    Worker worker(QStringLiteral("anna"), QStringLiteral("old"));
    worker.start();
    worker.changeCredentials({ user, QStringLiteral("right") });
    // A target that is turned down ends in the same state as a refused probe, but with no request
    // sent.
    QTRY_COMPARE(worker.state.load(), int(AbstractNetworkManagerWorker::CheckQuarantined));
    QCOMPARE(service->requestCount(), 0);
    worker.stop(true);
}

QTEST_GUILESS_MAIN(TestAbstractNetworkManagerWorker)
#include "tst_abstractnetworkmanagerworker.moc"
