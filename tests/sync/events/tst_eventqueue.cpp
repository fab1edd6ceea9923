/*
 * Drives the sync event queue with scripted events whose validity, completion and abort answer are
 * set by the test. An added event becomes current when the queue is idle and otherwise waits; once
 * it completes, the queue emits eventFinished from the event loop, and the receiver frees the
 * event and calls pushNextEvent for the next one. Manager plays that receiver in some cases, while
 * others collect the pointers so they can inspect events afterwards. Further cases cover
 * remembered remote deletes, the reset to a confirmation, aborts and questions about what is
 * running or waiting.
 */
#include "../support/scriptedevent.h"
#include "../support/synctestcontext.h"
#include "base/hemptyevent.h"
#include "queue/hsynceventqueue.h"
#include "queue/queuequestions.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using synctest::ScriptedEvent;
using synctest::timeUuid;

namespace {

// A remote delete as the queue sees it.
class RemoteDelete : public ScriptedEvent, public HSync::RemoteDeleteTarget
{
public:
    // The event has the delete type and also offers its path through RemoteDeleteTarget;
    // deleteCovers is later asked about paths relative to this one.
    explicit RemoteDelete(const QString &path)
        : ScriptedEvent(QStringLiteral("delete ") + path, HSync::DeletePathEventType)
        , m_path(path)
    {
    }
    QString localPath() const override { return m_path; }

private:
    QString m_path;
};

// Frees each finished event as the sync manager does and runs the next one.
class Manager : public QObject
{
public:
    // Takes over ownership of finished events. It must be connected before the first addEvent, and
    // the queue has to outlive it because the pointer is kept raw.
    explicit Manager(HSync::HSyncEventQueue *queue)
        : m_queue(queue)
    {
        connect(queue, &HSync::HSyncEventQueue::eventFinished, this, [this](HSync::SyncEvent *event) {
            auto *scripted = dynamic_cast<ScriptedEvent *>(event);
            finished.append(event->describe());
            // If start were still on the stack here, the delete below would destroy an object
            // whose own method is running. The flag has to be read while the event still exists.
            if (scripted && scripted->inStart)
                finishedInsideStart = true;
            delete event;
            // The queue does not move on by itself after eventFinished; without this call the
            // waiting events would stay where they are.
            if (m_queue->hasQueuedEvents())
                m_queue->pushNextEvent();
        });
    }
    QStringList finished;
    bool finishedInsideStart = false;

private:
    HSync::HSyncEventQueue *m_queue;
};

} // namespace

class TestEventQueue : public QObject
{
    Q_OBJECT

private slots:
    void runsOneEventAtATimeInOrder();
    void handsOnAnEventOnlyAfterItsStackUnwound();
    void skipsEventsNoLongerNeededOrInvalid_data();
    void skipsEventsNoLongerNeededOrInvalid();
    void reportsWorkingButNotForEmptyEvents();
    void recentDeleteCoversPathsAtOrBelowOnly_data();
    void recentDeleteCoversPathsAtOrBelowOnly();
    void recentDeletesLastUntilTheQueueDrains();
    void resetsToAConfirmationWithTheNewestUuid();
    void doesNotResetARunningConfirmation();
    void abortsTheRunningEvent_data();
    void abortsTheRunningEvent();
    void abortOnAnIdleQueueKeepsWaitingEvents();
    void answersBusyQuestionsFromTheRightEvents();
    void ignoresCompletionsOfOtherEvents();
    void splitsWithoutEmptyPieces();
};

void TestEventQueue::runsOneEventAtATimeInOrder()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    Manager manager(&queue);
    auto *a = new ScriptedEvent(QStringLiteral("a"));
    // With manual completion a stays current until finish() is called, which gives the test time
    // to look at b while it waits.
    a->completion = ScriptedEvent::Completion::Manual;
    auto *b = new ScriptedEvent(QStringLiteral("b"));
    queue.addEvent(a);
    queue.addEvent(b);
    QCOMPARE(queue.currentEvent(), a);
    QCOMPARE(b->starts, 0);
    // While a runs, pushNextEvent refuses and b keeps its place. The count of 1 is b alone, as the
    // running event is not counted.
    QVERIFY(!queue.pushNextEvent());
    QCOMPARE(queue.queuedCount(), 1);
    // Once the loop turns, Manager deletes a and pushes b, so neither pointer may be used after
    // this.
    a->finish();
    QTRY_COMPARE_WITH_TIMEOUT(
        manager.finished, (QStringList { QStringLiteral("a"), QStringLiteral("b") }), 5000);
    QVERIFY(!queue.isProcessing());
}

void TestEventQueue::handsOnAnEventOnlyAfterItsStackUnwound()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    Manager manager(&queue);
    auto *event = new ScriptedEvent(QStringLiteral("direct"));
    // The event signals completion from within start, the case in which an immediate hand-over
    // would let Manager delete it too early.
    event->completion = ScriptedEvent::Completion::InsideStart;
    // QPointer turns null when the event is deleted, so the test can ask whether it still exists
    // without touching freed memory.
    QPointer<HSync::HAbstractEvent> alive(event);
    queue.addEvent(event);
    // Signalled inside start, but not yet handed on: the event is still running.
    QVERIFY(alive);
    QVERIFY(manager.finished.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(manager.finished.size(), 1, 5000);
    QVERIFY(!manager.finishedInsideStart);
    QVERIFY(!alive);
}

void TestEventQueue::skipsEventsNoLongerNeededOrInvalid_data()
{
    QTest::addColumn<bool>("needed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("validAsked");
    // Need is checked before validity: an event nobody needs is dropped with validAsked at 0,
    // whereas a needed but invalid one is asked once.
    QTest::newRow("not needed: validity not asked") << false << true << 0;
    QTest::newRow("invalid") << true << false << 1;
}

void TestEventQueue::skipsEventsNoLongerNeededOrInvalid()
{
    QFETCH(bool, needed);
    QFETCH(bool, valid);
    QFETCH(int, validAsked);
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QList<HSync::HAbstractEvent *> finished;
    // The handler keeps the events instead of freeing them, because their counters are read after
    // they finish. The test deletes them itself.
    connect(&queue, &HSync::HSyncEventQueue::eventFinished, this, [&finished](HSync::SyncEvent *event) {
        finished.append(static_cast<HSync::HAbstractEvent *>(event));
    });
    auto *event = new ScriptedEvent(QStringLiteral("skip"));
    event->needed = needed;
    event->valid = valid;
    queue.addEvent(event);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // A skipped event still passes through eventFinished so that its owner can free it, but start
    // is not called.
    QCOMPARE(event->starts, 0);
    QCOMPARE(event->validAsked, validAsked);
    QVERIFY(!queue.isProcessing());
    delete event;
}

void TestEventQueue::reportsWorkingButNotForEmptyEvents()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    Manager manager(&queue);
    QSignalSpy working(&queue, &HSync::HSyncEventQueue::working);
    queue.addEvent(new HSync::HEmptyEvent(timeUuid(1000)));
    QCOMPARE(working.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(working.count(), 1, 5000);
    // An empty event does not announce work. The single signal is the false sent when the queue
    // runs dry.
    QCOMPARE(working.at(0).at(0).toBool(), false);

    working.clear();
    queue.addEvent(new ScriptedEvent(QStringLiteral("u")));
    // An ordinary event gives two signals, true when work begins and false when the queue is empty
    // again.
    QTRY_COMPARE_WITH_TIMEOUT(working.count(), 2, 5000);
    QCOMPARE(working.at(0).at(0).toBool(), true);
    QCOMPARE(working.at(1).at(0).toBool(), false);
}

void TestEventQueue::recentDeleteCoversPathsAtOrBelowOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("covered");
    QTest::newRow("the path itself") << QStringLiteral("S/ab") << true;
    QTest::newRow("below it") << QStringLiteral("S/ab/x") << true;
    // S/abc begins with the characters S/ab but lies beside it, so a match needs a path separator,
    // or the end of the path, right after the deleted name.
    QTest::newRow("a longer name beside it") << QStringLiteral("S/abc") << false;
    QTest::newRow("its parent") << QStringLiteral("S") << false;
    QTest::newRow("other letter case") << QStringLiteral("s/ab/x") << false;
}

void TestEventQueue::recentDeleteCoversPathsAtOrBelowOnly()
{
    QFETCH(QString, path);
    QFETCH(bool, covered);
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QList<HSync::HAbstractEvent *> finished;
    connect(&queue, &HSync::HSyncEventQueue::eventFinished, this, [&finished](HSync::SyncEvent *event) {
        finished.append(static_cast<HSync::HAbstractEvent *>(event));
    });
    auto *remove = new RemoteDelete(sync.outside(QStringLiteral("S/ab")));
    // A second waiting event keeps the queue from draining; once it drains, the remembered deletes
    // are forgotten and the question below would have nothing to answer from.
    auto *later = new ScriptedEvent(QStringLiteral("later"));
    queue.addEvent(remove);
    queue.addEvent(later);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    QCOMPARE(queue.deleteCovers(sync.outside(path)), covered);
    // The delete event is freed only after the question here, while the next case shows that the
    // path is remembered for longer than the event is current.
    delete remove;
    queue.pushNextEvent();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    delete later;
}

void TestEventQueue::recentDeletesLastUntilTheQueueDrains()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QList<HSync::HAbstractEvent *> finished;
    connect(&queue, &HSync::HSyncEventQueue::eventFinished, this, [&finished](HSync::SyncEvent *event) {
        finished.append(static_cast<HSync::HAbstractEvent *>(event));
    });
    const QString deleted = sync.local(QStringLiteral("gone"));
    queue.addEvent(new RemoteDelete(deleted));
    auto *slow = new ScriptedEvent(QStringLiteral("slow"));
    slow->completion = ScriptedEvent::Completion::Manual;
    queue.addEvent(slow);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // No Manager is connected here, so the test has to push the next event itself.
    queue.pushNextEvent();
    QCOMPARE(queue.currentEvent(), slow);
    // The delete has finished and another event is running, yet paths below the deleted one are
    // still covered.
    QVERIFY(queue.deleteCovers(deleted + QStringLiteral("/f")));
    slow->finish();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    // With slow finished nothing is left to run, and the remembered delete is gone.
    QVERIFY(!queue.deleteCovers(deleted + QStringLiteral("/f")));
    qDeleteAll(finished);
}

void TestEventQueue::resetsToAConfirmationWithTheNewestUuid()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    HUuid confirmedFor;
    queue.setConfirmFactory([&confirmedFor](const HUuid &uuid) {
        confirmedFor = uuid;
        auto *confirm = new ScriptedEvent(QStringLiteral("confirm"), HSync::ConfirmStateEventType, uuid);
        confirm->completion = ScriptedEvent::Completion::Manual;
        return confirm;
    });
    auto *running = new ScriptedEvent(QStringLiteral("running"));
    running->completion = ScriptedEvent::Completion::Manual;
    queue.addEvent(running);
    QStringList destroyed;
    // The newest time stands in the middle, so taking the first or the last waiting event would
    // give the wrong uuid.
    const QList<qint64> times { 5000, 9000, 7000 };
    for (qint64 ms : times) {
        auto *waiting = new ScriptedEvent(QString::number(ms), HSync::DownloadEventType, timeUuid(ms));
        waiting->onDestroyed = [&destroyed](const QString &name) { destroyed.append(name); };
        waiting->addWorkingFile(sync.local(QString::number(ms)));
        queue.addEvent(waiting);
    }
    // The confirmation gets the newest uuid among the argument and the dropped events: of 8000,
    // 5000, 9000 and 7000 that is 9000. The running event is not touched.
    queue.resetToConfirm(timeUuid(8000));
    QCOMPARE(confirmedFor, timeUuid(9000));
    QCOMPARE(queue.queuedCount(), 1);
    QCOMPARE(queue.lastQueuedEvent()->describe(), QStringLiteral("confirm"));
    QCOMPARE(queue.currentEvent(), running);
    // Dropped events release their marks and are freed from the event loop.
    QVERIFY(sync.folderUpToDate(sync.root()));
    QTRY_COMPARE_WITH_TIMEOUT(destroyed.size(), 3, 5000);

    // Now the argument is newer than the 9000 of the queued confirmation, so 99000 wins. The older
    // confirmation is replaced, which keeps the count at 1.
    queue.resetToConfirm(timeUuid(99000));
    QCOMPARE(confirmedFor, timeUuid(99000));
    QCOMPARE(queue.queuedCount(), 1);
    QVERIFY(queue.abort());
}

void TestEventQueue::doesNotResetARunningConfirmation()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    int made = 0;
    queue.setConfirmFactory([&made](const HUuid &) {
        ++made;
        return new ScriptedEvent(QStringLiteral("confirm"), HSync::ConfirmStateEventType);
    });
    auto *confirm = new ScriptedEvent(QStringLiteral("running confirm"), HSync::ConfirmStateEventType);
    confirm->completion = ScriptedEvent::Completion::Manual;
    queue.addEvent(confirm);
    queue.addEvent(new ScriptedEvent(QStringLiteral("waits")));
    // While a confirmation is running, the reset does nothing: the factory is not called and the
    // waiting event stays queued.
    queue.resetToConfirm(HUuid());
    QCOMPARE(made, 0);
    QCOMPARE(queue.queuedCount(), 1);
    QVERIFY(queue.isConfirming());
    QVERIFY(queue.abort());
}

void TestEventQueue::abortsTheRunningEvent_data()
{
    QTest::addColumn<bool>("stopsAtOnce");
    QTest::newRow("stops at once") << true;
    QTest::newRow("completes later") << false;
}

void TestEventQueue::abortsTheRunningEvent()
{
    QFETCH(bool, stopsAtOnce);
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QList<HSync::HAbstractEvent *> finished;
    connect(&queue, &HSync::HSyncEventQueue::eventFinished, this, [&finished](HSync::SyncEvent *event) {
        finished.append(static_cast<HSync::HAbstractEvent *>(event));
    });
    auto *running = new ScriptedEvent(QStringLiteral("running"));
    running->completion = ScriptedEvent::Completion::Manual;
    // This is what the event will answer to abortEvent: true for stopped at once, false for a
    // completion that is still to come.
    running->abortAnswer = stopsAtOnce;
    running->addWorkingFile(sync.local(QStringLiteral("r")));
    QPointer<HSync::HAbstractEvent> alive(running);
    queue.addEvent(running);
    queue.addEvent(new ScriptedEvent(QStringLiteral("waits")));

    // The queue passes on the running event's answer. The waiting event is dropped in both rows.
    QCOMPARE(queue.abort(), stopsAtOnce);
    QCOMPARE(running->aborts, 1);
    QCOMPARE(queue.queuedCount(), 0);
    if (stopsAtOnce) {
        QVERIFY(!queue.isProcessing());
        // Freed from the event loop, never inside the abort's caller.
        QVERIFY(alive);
        QTRY_VERIFY_WITH_TIMEOUT(!alive, 5000);
        // An event that stopped at once is freed by the queue and not reported through
        // eventFinished, so a receiver must not expect it there.
        QVERIFY(finished.isEmpty());
        return;
    }
    // An event that has not stopped stays current until it completes; it is then reported as usual
    // and the receiver has to free it.
    QCOMPARE(queue.currentEvent(), running);
    running->finish();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // The late completion clears the event's marks.
    QVERIFY(sync.folderUpToDate(sync.root()));
    delete running;
}

void TestEventQueue::abortOnAnIdleQueueKeepsWaitingEvents()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    // With nothing running and nothing queued there is nothing to stop, and abort answers true.
    QVERIFY(queue.abort());
    QVERIFY(!queue.hasQueuedEvents());
}

void TestEventQueue::answersBusyQuestionsFromTheRightEvents()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QVERIFY(!queue.isConfirming());
    auto *move = new ScriptedEvent(QStringLiteral("move"), HSync::MoveEventType);
    move->completion = ScriptedEvent::Completion::Manual;
    move->covered = QStringList { QStringLiteral("/a") };
    auto *waitingMove = new ScriptedEvent(QStringLiteral("move 2"), HSync::MoveEventType);
    waitingMove->covered = QStringList { QStringLiteral("/b") };
    queue.addEvent(move);
    queue.addEvent(waitingMove);
    queue.addEvent(new ScriptedEvent(QStringLiteral("confirm"), HSync::ConfirmStateEventType));
    queue.addEvent(new ScriptedEvent(QStringLiteral("local confirm"), HSync::ConfirmLocalStateEventType));
    queue.addEvent(new ScriptedEvent(QStringLiteral("upload"), HSync::UploadEventType));
    queue.addEvent(new ScriptedEvent(QStringLiteral("download"), HSync::DownloadEventType));

    QVERIFY(queue.hasMoveCovering(QStringLiteral("/a")));
    // Only the running move answers while one runs.
    QVERIFY(!queue.hasMoveCovering(QStringLiteral("/b")));
    // The confirmation is merely waiting, and isConfirming asks about the running event.
    QVERIFY(!queue.isConfirming());
    QVERIFY(queue.hasQueuedLocalConfirm());
    QVERIFY(queue.hasQueuedUpload());
    QCOMPARE(queue.queuedUploadEvent()->describe(), QStringLiteral("upload"));
    // Depends on the order above, in which the download was added last.
    QVERIFY(queue.lastQueuedIsDownload());
    QVERIFY(!queue.queuedEmptyEvent());
    // The running move answers for /a in hasMoveCovering but not in currentEventCovers, so the two
    // questions are not interchangeable.
    QVERIFY(!queue.currentEventCovers(QStringLiteral("/a")));
    QVERIFY(queue.abort());
}

void TestEventQueue::ignoresCompletionsOfOtherEvents()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QSignalSpy finished(&queue, &HSync::HSyncEventQueue::eventFinished);
    auto *running = new ScriptedEvent(QStringLiteral("running"));
    running->completion = ScriptedEvent::Completion::Manual;
    auto *waiting = new ScriptedEvent(QStringLiteral("waiting"));
    waiting->completion = ScriptedEvent::Completion::Manual;
    queue.addEvent(running);
    queue.addEvent(waiting);
    // A waiting event that signals completion is not taken for the running one.
    waiting->finish();
    // Calls the slot by name without any event having signalled, which must not end the running
    // event either.
    QMetaObject::invokeMethod(&queue, "eventCompleted", Qt::DirectConnection);
    // Completions are handed on from the event loop, so it has to turn before a count of zero
    // means anything.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(queue.currentEvent(), running);
    QVERIFY(queue.abort());
}

void TestEventQueue::splitsWithoutEmptyPieces()
{
    // Leading, doubled and trailing separators produce no empty entries.
    QCOMPARE(HSync::splitNonEmpty(QStringLiteral(";a;;b;"), QStringLiteral(";")),
        (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    // The separator is matched with its letter case, so x does not split at X and the text comes
    // back whole.
    QCOMPARE(HSync::splitNonEmpty(QStringLiteral("aXb"), QStringLiteral("x")),
        QStringList { QStringLiteral("aXb") });
}

QTEST_GUILESS_MAIN(TestEventQueue)
#include "tst_eventqueue.moc"
