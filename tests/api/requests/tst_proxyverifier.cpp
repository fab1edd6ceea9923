#include "fakeproxy.h"
#include "proxyverifier.h"

#include <QTcpServer>
#include <QtTest>

namespace {

// Collects the answers of one verifier.
struct Answers
{
    // Keeps every answer rather than the latest, so a callback called twice shows up as size 2.
    QList<Error> list;
    // The lambda holds a pointer to this object, so the object must stay in place while a check
    // can still call it.
    ProxyVerifier::Callback callback()
    {
        return [this](Error e) { list.append(e); };
    }
};

} // namespace

class TestProxyVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void answersOnce_data();
    void answersOnce();
    void unreachableProxyFailsAtOnce();
    void newCheckAfterAnAnswer();
    void newCheckReplacesAnOpenOne();
    void releaseAnswersAnOpenCheck();
    void probesTheBrandsWebHost();

private:
    FakeProxy m_proxy;
};

void TestProxyVerifier::initTestCase()
{
    QVERIFY(m_proxy.listen());
}

void TestProxyVerifier::init()
{
    // Tests read heads().first() and compare heads().size() with 1 or 2, so requests of an earlier
    // row must not linger.
    m_proxy.clear();
    m_proxy.setMode(FakeProxy::Mode::Accept);
    // The password contains a colon, the character HTTP Basic authentication puts between user and
    // password, so the accepted row also covers that case.
    m_proxy.setCredentials("bob", "s3cret:pw");
}

void TestProxyVerifier::answersOnce_data()
{
    // The mode travels as int, which QtTest stores without the enum being registered as a meta
    // type; answersOnce() casts it back.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("open proxy") << int(FakeProxy::Mode::Accept) << QString() << QString() << true;
    QTest::newRow("proxy with credentials") << int(FakeProxy::Mode::RequireAuth) << "bob"
                                            << "s3cret:pw" << true;
    QTest::newRow("wrong credentials") << int(FakeProxy::Mode::RequireAuth) << "bob"
                                       << "nope" << false;
    // An empty user makes answersOnce() skip setCredentials(), so the proxy asks for a login that
    // the verifier was never given.
    QTest::newRow("credentials missing")
        << int(FakeProxy::Mode::RequireAuth) << QString() << QString() << false;
    QTest::newRow("tunnel refused") << int(FakeProxy::Mode::Refuse) << QString() << QString() << false;
    // Nothing comes back here, so the verifier's own limit of 200 has to produce the answer.
    QTest::newRow("proxy never answers") << int(FakeProxy::Mode::Silent) << QString() << QString() << false;
}

void TestProxyVerifier::answersOnce()
{
    QFETCH(int, mode);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    m_proxy.setMode(FakeProxy::Mode(mode));
    ProxyVerifier verifier(QStringLiteral("web.harvo.example"), 443, 200);
    verifier.setHost(QStringLiteral("127.0.0.1"));
    verifier.setPort(m_proxy.port());
    if (!user.isEmpty())
        verifier.setCredentials(user, password);
    Answers answers;
    verifier.start(answers.callback());
    // start() must return before the callback runs; the answer may only come from the event loop.
    QVERIFY(answers.list.isEmpty());
    QTRY_COMPARE(answers.list.size(), 1);
    // Keeps the loop running after the first answer, so a second one close behind it would raise
    // the size to 2.
    QTest::qWait(50);
    QCOMPARE(answers.list.size(), 1);
    const Error e = answers.list.first();
    QCOMPARE(e.code(), ok ? Error::NoError : Error::UnkownError);
    if (!ok) {
        QVERIFY(!e.message().isEmpty());
        QVERIFY(!e.message().contains(QLatin1String("s3cret")));
    }
    QVERIFY(!m_proxy.heads().isEmpty());
    // The request must name the web host to tunnel to, not the proxy's own address. The prefix
    // ends at "HTTP/1." so either minor version passes.
    QVERIFY(m_proxy.heads().first().startsWith("CONNECT web.harvo.example:443 HTTP/1."));
}

void TestProxyVerifier::unreachableProxyFailsAtOnce()
{
    // Listening and closing again yields a port that was just free, so a connection to it is
    // refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // A long limit: the refusal must come from the connection, not the timer.
    ProxyVerifier verifier(QStringLiteral("web.harvo.example"), 443, 60000);
    verifier.setHost(QStringLiteral("127.0.0.1"));
    verifier.setPort(port);
    Answers answers;
    verifier.start(answers.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answers.list.size(), 1, 10000);
    QCOMPARE(answers.list.first().code(), Error::UnkownError);
    QVERIFY(!answers.list.first().message().isEmpty());
}

void TestProxyVerifier::newCheckAfterAnAnswer()
{
    ProxyVerifier verifier(QStringLiteral("web.harvo.example"), 443, 200);
    verifier.setHost(QStringLiteral("127.0.0.1"));
    verifier.setPort(m_proxy.port());
    Answers first;
    verifier.start(first.callback());
    QTRY_COMPARE(first.list.size(), 1);
    // Switched only after the first answer, so two checks on one verifier must end differently:
    // NoError, then UnkownError.
    m_proxy.setMode(FakeProxy::Mode::Refuse);
    Answers second;
    verifier.start(second.callback());
    QTRY_COMPARE(second.list.size(), 1);
    QCOMPARE(first.list.size(), 1);
    QCOMPARE(first.list.first().code(), Error::NoError);
    QCOMPARE(second.list.first().code(), Error::UnkownError);
    // Two heads show that the second check contacted the proxy again instead of reusing the first
    // result.
    QCOMPARE(m_proxy.heads().size(), 2);
}

void TestProxyVerifier::newCheckReplacesAnOpenOne()
{
    m_proxy.setMode(FakeProxy::Mode::Silent);
    ProxyVerifier verifier(QStringLiteral("web.harvo.example"), 443, 60000);
    verifier.setHost(QStringLiteral("127.0.0.1"));
    verifier.setPort(m_proxy.port());
    Answers first;
    verifier.start(first.callback());
    // Waits until the request has reached the proxy, so the first check is really open when the
    // second start() replaces it.
    QTRY_COMPARE(m_proxy.heads().size(), 1);
    m_proxy.setMode(FakeProxy::Mode::Accept);
    Answers second;
    verifier.start(second.callback());
    // No event loop runs in between, so the second start() itself must answer the old check with
    // Cancelled.
    QCOMPARE(first.list.size(), 1);
    QCOMPARE(first.list.first().code(), Error::Cancelled);
    QTRY_COMPARE(second.list.size(), 1);
    QCOMPARE(second.list.first().code(), Error::NoError);
}

void TestProxyVerifier::releaseAnswersAnOpenCheck()
{
    m_proxy.setMode(FakeProxy::Mode::Silent);
    // Lives outside the block so that it outlasts the verifier and can still count answers after
    // its destruction.
    Answers answers;
    {
        ProxyVerifier verifier(QStringLiteral("web.harvo.example"), 443, 60000);
        verifier.setHost(QStringLiteral("127.0.0.1"));
        verifier.setPort(m_proxy.port());
        verifier.start(answers.callback());
        QTRY_COMPARE(m_proxy.heads().size(), 1);
        verifier.release();
        // release() answers before it returns; no waiting is allowed for here.
        QCOMPARE(answers.list.size(), 1);
        QCOMPARE(answers.list.first().code(), Error::Cancelled);
        // A check started again and dropped with the verifier is never answered.
        verifier.start(answers.callback());
    }
    // Gives a stray queued answer time to arrive; the one entry must still be the Cancelled from
    // release().
    QTest::qWait(20);
    QCOMPARE(answers.list.size(), 1);
}

void TestProxyVerifier::probesTheBrandsWebHost()
{
    // Set before construction, because this verifier is given no host or port and must take both
    // from the variable.
    qputenv("HARVO_WEB_HOST", "web.local.example:8443");
    ProxyVerifier verifier;
    verifier.setHost(QStringLiteral("127.0.0.1"));
    verifier.setPort(m_proxy.port());
    Answers answers;
    verifier.start(answers.callback());
    QTRY_COMPARE(answers.list.size(), 1);
    qunsetenv("HARVO_WEB_HOST");
    QCOMPARE(answers.list.first().code(), Error::NoError);
    // The space after 8443 makes sure the port ends there.
    QVERIFY(m_proxy.heads().first().startsWith("CONNECT web.local.example:8443 "));
}

QTEST_GUILESS_MAIN(TestProxyVerifier)
#include "tst_proxyverifier.moc"
