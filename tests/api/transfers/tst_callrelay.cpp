/*
 * Checks that CallRelay hands calls posted in one thread to the thread of a target object, in
 * batches and in order. The target shares ownership of its relay and counts the meta-call events
 * that reach it, which shows how many events a batch took. The helper fills the relay from a
 * second thread that has ended when it returns, so nothing runs until the test spins its event
 * loop.
 */
#include "callrelay.h"

#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

using Hftp::CallRelay;

class TestCallRelay : public QObject
{
    Q_OBJECT

private slots:
    void batchesArriveInOrderInOneEventEach_data();
    void batchesArriveInOrderInOneEventEach();
    void cutDropsWhatIsPending();
    void callThatEndsTheTargetDropsTheRest();
};

namespace {

// Counts the queued calls that reach it; cuts its relay as an owner does.
class Target : public QObject
{
public:
    Target()
        : relay(std::make_shared<CallRelay>(this))
    {
    }
    // Someone else may still hold the relay after the target is gone, as the last test does, so
    // the relay is cut here.
    ~Target() override { relay->cut(); }

    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::MetaCall)
            ++deliveries;
        return QObject::event(e);
    }

    std::shared_ptr<CallRelay> relay;
    int deliveries = 0;
};

void postFromThread(const std::shared_ptr<CallRelay> &relay, std::vector<int> *seen, int from, int to)
{
    std::thread poster([relay, seen, from, to] {
        for (int i = from; i < to; ++i)
            relay->post([seen, i] { seen->push_back(i); });
    });
    // Joining keeps two threads from touching seen at once: the posted calls append to it later,
    // in the target's thread.
    poster.join();
}

std::vector<int> range(int from, int to)
{
    std::vector<int> values;
    for (int i = from; i < to; ++i)
        values.push_back(i);
    return values;
}

} // namespace

void TestCallRelay::batchesArriveInOrderInOneEventEach_data()
{
    QTest::addColumn<QList<int>>("batches");
    QTest::newRow("one") << QList<int> { 100 };
    QTest::newRow("one call") << QList<int> { 1 };
    QTest::newRow("three, each after the one before arrived") << QList<int> { 3, 1, 5 };
}

// Calls posted while the target's thread is busy go over in one event, the
// next ones in another.
void TestCallRelay::batchesArriveInOrderInOneEventEach()
{
    QFETCH(QList<int>, batches);
    Target target;
    std::vector<int> seen;
    int total = 0;
    for (const int size : qAsConst(batches)) {
        postFromThread(target.relay, &seen, total, total + size);
        // The loop has not run since the posts. For sizes 3, 1, 5 the counts here are 0, 3 and 4.
        QCOMPARE(seen.size(), size_t(total));
        total += size;
        QTRY_COMPARE(seen.size(), size_t(total));
    }
    QCOMPARE(seen, range(0, total));
    QCOMPARE(target.deliveries, batches.size());
}

void TestCallRelay::cutDropsWhatIsPending()
{
    Target target;
    std::vector<int> seen;
    postFromThread(target.relay, &seen, 0, 3);
    target.relay->cut();
    postFromThread(target.relay, &seen, 3, 6);
    QCoreApplication::sendPostedEvents(&target);
    QCoreApplication::processEvents();
    QVERIFY(seen.empty());
}

void TestCallRelay::callThatEndsTheTargetDropsTheRest()
{
    auto *target = new Target;
    // This copy keeps the relay alive when the first call deletes the target along with the
    // target's own pointer.
    const std::shared_ptr<CallRelay> relay = target->relay;
    std::vector<int> seen;
    relay->post([&seen, target] {
        seen.push_back(0);
        delete target;
    });
    relay->post([&seen] { seen.push_back(1); });
    QTRY_COMPARE(seen.size(), size_t(1));
    QCoreApplication::processEvents();
    QCOMPARE(seen, std::vector<int> { 0 });
}

QTEST_GUILESS_MAIN(TestCallRelay)
#include "tst_callrelay.moc"
