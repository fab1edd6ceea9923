/*
 * Tests TokenWait, which asks for a token until one comes and then calls its callback. A scripted
 * token source, installed before the object is made, decides whether requests fail and counts
 * them, while m_fresh counts the callbacks.
 */
#include "manager/tokenwait.h"

#include "push/pushfixture.h"

#include <QtTest>

using HSync::TokenWait;

class tst_TokenWait : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void asksAgainUntilATokenComes();
    void oneRequestAtATime();
    void cancelledWaitTakesNoAnswer();

private:
    std::shared_ptr<FixedTokenSource::Script> m_tokens;
    int m_fresh = 0;
    std::unique_ptr<TokenWait> m_wait;
};

void tst_TokenWait::init()
{
    m_tokens = std::make_shared<FixedTokenSource::Script>();
    Hftp::set_token_source_factory(tokensFrom(m_tokens));
    m_fresh = 0;
    m_wait = std::make_unique<TokenWait>([this] { ++m_fresh; });
}

void tst_TokenWait::cleanup()
{
    m_wait.reset();
    Hftp::set_token_source_factory({});
}

void tst_TokenWait::asksAgainUntilATokenComes()
{
    m_tokens->fail = true;
    m_wait->start(1);
    QTRY_VERIFY_WITH_TIMEOUT(m_tokens->requests >= 3, 10000);
    QCOMPARE(m_fresh, 0);
    QVERIFY(m_wait->isWaiting());
    m_tokens->fail = false;
    QTRY_COMPARE_WITH_TIMEOUT(m_fresh, 1, 10000);
    QVERIFY(!m_wait->isWaiting());
}

void tst_TokenWait::oneRequestAtATime()
{
    m_wait->start(1);
    m_wait->start(1);
    // The first start() has asked before it returns, and the second adds nothing while that wait
    // goes on.
    QCOMPARE(m_tokens->requests.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_fresh, 1, 10000);
    // A later refusal starts a new wait.
    m_wait->start(1);
    QTRY_COMPARE_WITH_TIMEOUT(m_fresh, 2, 10000);
    QCOMPARE(m_tokens->requests.load(), 2);
}

void tst_TokenWait::cancelledWaitTakesNoAnswer()
{
    m_wait->start(1);
    m_wait->cancel();
    QVERIFY(!m_wait->isWaiting());
    // Only the new request's answer counts.
    m_wait->start(60 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(m_fresh, 1, 10000);
    QCOMPARE(m_tokens->requests.load(), 2);
    QVERIFY(!m_wait->isWaiting());
}

QTEST_GUILESS_MAIN(tst_TokenWait)
#include "tst_tokenwait.moc"
