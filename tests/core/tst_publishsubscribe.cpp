/*
 * Checks that PublishSubscribe delivers messages in order and frees them only once all subscribers
 * have taken them. A Node is both publisher and subscriber: send() publishes a numbered payload,
 * the notification leads to handleMessages(), and record() copies what arrived into a list the
 * tests read. Messages stay in the publisher's store until purge() finds them taken by everyone,
 * and payloadsAlive shows whether they were really freed. The last test repeats this with
 * publishers and a subscriber in threads of their own.
 */
#include "messagecontent.h"
#include "publishsubscribe.h"

#include <QMutex>
#include <QThread>
#include <QtTest>

#include <functional>

namespace {

// Atomic because payloads are also created in the publisher threads.
QAtomicInt payloadsAlive;

struct Payload : MessageContent
{
    explicit Payload(int value)
        : value(value)
    {
        payloadsAlive.ref();
    }
    ~Payload() override { payloadsAlive.deref(); }
    bool isValid() const override { return true; }
    int value;
};

// A copy of the message's fields, since the message itself may be freed by a later purge. The
// source pointer serves for comparison.
struct Seen
{
    PublishSubscribe *source;
    int sequence;
    int value;
};

class Node : public PublishSubscribe
{
    Q_OBJECT

public:
    using PublishSubscribe::PublishSubscribe;

    // How many messages one handling run takes; -1 takes all.
    int takePerRun = -1;
    // Called after each recorded message, in the thread that handles it.
    std::function<void(Node *, const Seen &)> onMessage;

    // Returns a copy made under the lock, so the test thread can poll a node that is recording in
    // another thread.
    QList<Seen> seen() const
    {
        QMutexLocker lock(&mutex);
        return m_seen;
    }
    int seenCount() const { return seen().size(); }

    // An accepted message belongs to the publisher's store, which frees it together with its
    // payload; nothing here deletes it.
    void send(int value) { publish(new Message(Message::ScanManager, new Payload(value))); }
    // Takes what is left, the way a handler does.
    int drain()
    {
        int n = 0;
        // A take is counted at the following takeMessage() call, so the last call, which returns
        // null, is what counts the final message.
        while (Message *m = takeMessage()) {
            record(m);
            ++n;
        }
        return n;
    }

public slots:
    void sendMany(int count)
    {
        for (int i = 1; i <= count; ++i)
            send(i);
    }

protected:
    void handleMessages() override
    {
        // With takePerRun at 0 the run takes nothing and the messages stay in the inbox; with -1
        // it goes on until the inbox is empty.
        for (int n = 0; takePerRun < 0 || n < takePerRun; ++n) {
            Message *m = takeMessage();
            if (!m)
                break;
            record(m);
        }
    }

private:
    void record(Message *m)
    {
        // The cast relies on nodes being sent Payload content only. The fields are read before the
        // next take, after which a purge may free the message.
        const Seen s { m->source, m->sequence, static_cast<Payload *>(m->content)->value };
        {
            // The lock ends before onMessage runs, because the mutex is not recursive and a
            // handler that calls seen() on this node would otherwise block forever.
            QMutexLocker lock(&mutex);
            m_seen.append(s);
        }
        if (onMessage)
            onMessage(this, s);
    }

    mutable QMutex mutex;
    QList<Seen> m_seen;
};

QList<int> sequences(const QList<Seen> &seen, PublishSubscribe *source = nullptr)
{
    QList<int> out;
    // Without a source all messages count; with one, only that publisher's, in the order they
    // arrived.
    for (const Seen &s : seen)
        if (!source || s.source == source)
            out.append(s.sequence);
    return out;
}

} // namespace

class TestPublishSubscribe : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test, so a payload that any of them leaves behind fails that test.
    void cleanup() { QCOMPARE(payloadsAlive.loadRelaxed(), 0); }
    void deliversInOrderFromOne();
    void purgeWaitsForEverySubscriber();
    void lateSubscriberGetsWhatIsStillStored();
    void partialTakeKeepsTheRest();
    void nullOrEmptyMessageIsHandedBack();
    void subscribingTwiceCountsOnce();
    void destroyedSubscriberStopsCounting();
    void nestedPublishFromHandler();
    void typeNames_data();
    void typeNames();
    void concurrentPublishersLoseNothing();
};

void TestPublishSubscribe::deliversInOrderFromOne()
{
    Node publisher, subscriber;
    publisher.send(0); // before the subscription: still stored, read later
    publisher.subscribe(&subscriber);
    publisher.send(1);
    publisher.send(2);
    const QList<Seen> seen = subscriber.seen();
    // Sequence numbers start at 1 and are given at publishing, so values 0, 1, 2 carry the
    // sequences 1, 2, 3.
    QCOMPARE(sequences(seen), (QList<int> { 1, 2, 3 }));
    QCOMPARE(seen.at(1).value, 1);
    QCOMPARE(seen.at(1).source, &publisher);
}

void TestPublishSubscribe::purgeWaitsForEverySubscriber()
{
    Node publisher, a, b, lazy;
    lazy.takePerRun = 0;
    publisher.subscribe(&a);
    publisher.subscribe(&b);
    publisher.subscribe(&lazy);
    QCOMPARE(publisher.subscriberCount(), 3);

    publisher.send(1);
    publisher.send(2);
    // Purging repeatedly must not count a or b again in place of lazy, which has taken nothing
    // yet, so both messages stay.
    for (int i = 0; i < 3; ++i)
        publisher.purge();
    QCOMPARE(publisher.storedCount(), 2);
    QCOMPARE(payloadsAlive.loadRelaxed(), 2);

    QCOMPARE(lazy.drain(), 2);
    publisher.purge();
    QCOMPARE(publisher.storedCount(), 0);
    QCOMPARE(payloadsAlive.loadRelaxed(), 0);
    QCOMPARE(a.seenCount(), 2);
    QCOMPARE(b.seenCount(), 2);
}

void TestPublishSubscribe::lateSubscriberGetsWhatIsStillStored()
{
    Node publisher, early, late;
    publisher.subscribe(&early);
    publisher.send(1);
    publisher.send(2);
    publisher.purge(); // 1 and 2 are gone
    QCOMPARE(publisher.storedCount(), 0);
    publisher.send(3);

    publisher.subscribe(&late);
    publisher.send(4);
    // Message 3 was already taken by early but not yet purged, so late still gets it. The sequence
    // goes on from 3 after the purge and does not restart.
    QCOMPARE(sequences(late.seen()), (QList<int> { 3, 4 }));
    QCOMPARE(sequences(early.seen()), (QList<int> { 1, 2, 3, 4 }));
    publisher.purge();
    QCOMPARE(publisher.storedCount(), 0);
}

void TestPublishSubscribe::partialTakeKeepsTheRest()
{
    Node publisher, slow;
    slow.takePerRun = 1;
    publisher.subscribe(&slow);
    publisher.send(1);
    publisher.send(2);
    publisher.send(3);
    // Each send notifies the subscriber, and each handling run takes one message, so three sends
    // leave nothing behind.
    QCOMPARE(slow.seenCount(), 3); // one per notification
    publisher.send(4);
    publisher.send(5);
    QCOMPARE(slow.inboxCount(), 0);

    Node other;
    other.takePerRun = 1;
    Node source2;
    source2.subscribe(&other);
    source2.sendMany(3);
    source2.purge();
    QCOMPARE(other.inboxCount(), 0);

    // A handler that took nothing leaves entries in the store.
    Node quiet;
    quiet.takePerRun = 0;
    Node source3;
    source3.subscribe(&quiet);
    source3.sendMany(3);
    QCOMPARE(quiet.inboxCount(), 3);
    Message *first = quiet.takeMessage();
    QVERIFY(first);
    QCOMPARE(first->sequence, 1);
    QVERIFY(quiet.takeMessage()); // counts the first take
    // Taking the second message counted the first, so this purge frees only message 1 and leaves 2
    // and 3. The pointer first must not be used from here on.
    source3.purge();
    QCOMPARE(source3.storedCount(), 2);
    // Message 3 is the only one left to take. That take counts message 2, and the closing null
    // take counts message 3, so the next purge empties the store.
    QCOMPARE(quiet.drain(), 1);
    source3.purge();
    QCOMPARE(source3.storedCount(), 0);
}

void TestPublishSubscribe::nullOrEmptyMessageIsHandedBack()
{
    Node publisher, subscriber;
    publisher.subscribe(&subscriber);
    publisher.subscribe(nullptr);
    QCOMPARE(publisher.subscriberCount(), 1);
    QCOMPARE(publisher.publish(nullptr), static_cast<Message *>(nullptr));
    auto *empty = new Message(Message::ScanManager, nullptr);
    // A message without content is refused and returned unchanged, with no source set, so the
    // caller still owns it and has to delete it.
    QCOMPARE(publisher.publish(empty), empty);
    QCOMPARE(empty->source, static_cast<PublishSubscribe *>(nullptr));
    delete empty;
    subscriber.notification(nullptr);
    QCOMPARE(subscriber.seenCount(), 0);
    QCOMPARE(publisher.storedCount(), 0);
}

void TestPublishSubscribe::subscribingTwiceCountsOnce()
{
    Node publisher, subscriber;
    publisher.subscribe(&subscriber);
    publisher.subscribe(&subscriber);
    QCOMPARE(publisher.subscriberCount(), 1);
    publisher.send(1);
    QCOMPARE(subscriber.seenCount(), 1);
    // Had the second subscription counted, the message would wait for a take that never comes and
    // remain stored.
    publisher.purge();
    QCOMPARE(publisher.storedCount(), 0);
}

void TestPublishSubscribe::destroyedSubscriberStopsCounting()
{
    Node publisher, stays;
    auto *gone = new Node;
    gone->takePerRun = 0;
    publisher.subscribe(gone);
    publisher.subscribe(&stays);
    publisher.send(1);
    publisher.purge();
    QCOMPARE(publisher.storedCount(), 1);
    // The node goes without having taken message 1. Its removal must also lower the number of
    // takes the message waits for, or the purge below could not free it.
    delete gone;
    QCOMPARE(publisher.subscriberCount(), 1);
    publisher.purge();
    QCOMPARE(publisher.storedCount(), 0);

    // Often made where the destroyed node lived: still a new subscriber.
    auto *next = new Node;
    publisher.subscribe(next);
    QCOMPARE(publisher.subscriberCount(), 2);
    publisher.send(2);
    // Only message 2 arrives, as message 1 was purged before this node subscribed.
    QCOMPARE(next->seenCount(), 1);
    delete next;
    publisher.purge();
    QCOMPARE(publisher.storedCount(), 0);
}

void TestPublishSubscribe::nestedPublishFromHandler()
{
    Node a, b;
    a.subscribe(&b);
    b.subscribe(&a);
    // While a is still inside send(1), b answers with 101, and a records it at once. Only b has a
    // handler, so the exchange stops after one reply for each message.
    b.onMessage = [](Node *self, const Seen &s) {
        if (s.value < 100)
            self->send(s.value + 100);
    };
    a.send(1);
    a.send(2);
    QCOMPARE(b.seenCount(), 2);
    const QList<Seen> replies = a.seen();
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).value, 101);
    QCOMPARE(replies.at(1).value, 102);
    a.purge();
    b.purge();
    QCOMPARE(a.storedCount() + b.storedCount(), 0);
}

void TestPublishSubscribe::typeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Message::None";
    QTest::newRow("1") << 1 << "Message::MountpointMessage";
    QTest::newRow("2") << 2 << "Message::ScanManager";
    QTest::newRow("3") << 3 << "Message::Downloader";
    QTest::newRow("4") << 4 << "Message::NetworkManager";
    QTest::newRow("5") << 5 << "Message::SyncManager";
    QTest::newRow("6") << 6 << "Message::Task";
    // Values without a name of their own, here 7, 12 and -1, fall back to the same text as 0.
    QTest::newRow("7") << 7 << "Message::None";
    QTest::newRow("8") << 8 << "Message::ExceptionManager";
    QTest::newRow("9") << 9 << "Message::UploadError";
    QTest::newRow("10") << 10 << "Message::ShellManager";
    QTest::newRow("11") << 11 << "Message::JobManager";
    QTest::newRow("12") << 12 << "Message::None";
    QTest::newRow("-1") << -1 << "Message::None";
}

void TestPublishSubscribe::typeNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(managerMessageTypeName(static_cast<Message::Type>(type)), name);
}

void TestPublishSubscribe::concurrentPublishersLoseNothing()
{
    constexpr int publishers = 3;
    constexpr int perPublisher = 500;
    // One thread for each publisher and a last one for the subscriber there; the subscriber here
    // stays in the test's thread.
    QThread threads[publishers + 1];
    Node *sources[publishers];
    Node here;
    auto *there = new Node;
    there->moveToThread(&threads[publishers]);
    threads[publishers].start();
    for (int i = 0; i < publishers; ++i) {
        sources[i] = new Node;
        // Subscriptions are made before the node moves and its thread starts, so no message is
        // published before both subscribers are known.
        sources[i]->subscribe(&here);
        sources[i]->subscribe(there);
        sources[i]->moveToThread(&threads[i]);
        threads[i].start();
    }
    for (Node *source : sources)
        QMetaObject::invokeMethod(
            source, [source, perPublisher] { source->sendMany(perPublisher); }, Qt::QueuedConnection);

    // Each subscriber expects 3 * 500 = 1500 messages. The polling also turns the event loop in
    // which here gets its notifications.
    QTRY_COMPARE_WITH_TIMEOUT(here.seenCount(), publishers * perPublisher, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(there->seenCount(), publishers * perPublisher, 20000);
    QList<int> expected;
    for (int i = 1; i <= perPublisher; ++i)
        expected.append(i);
    for (Node *source : sources) {
        // Messages of different publishers may interleave in any way, so the order 1 to 500 is
        // checked for each source by itself.
        QCOMPARE(sequences(here.seen(), source), expected);
        QCOMPARE(sequences(there->seen(), source), expected);
    }

    // The subscriber in the other thread counts its takes when its own
    // handling run has returned, so wait for the stores to empty.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            int stored = 0;
            for (Node *source : sources) {
                source->purge();
                stored += source->storedCount();
            }
            return stored == 0;
        }(),
        20000);
    // Joined threads order everything they did before the deletions here.
    for (QThread &thread : threads) {
        thread.quit();
        thread.wait();
    }
    // The nodes lived in those threads, so they may be deleted from here only after the threads
    // have ended.
    for (Node *source : sources)
        delete source;
    delete there;
}

QTEST_GUILESS_MAIN(TestPublishSubscribe)
#include "tst_publishsubscribe.moc"
