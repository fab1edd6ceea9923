/*
 * Checks what the upload observer reports about counts, tags and single files, and how those
 * reports reach a receiver on another thread. Signals are written down as lines of text, so that
 * order and values can be compared in one step. The first tests call the observer directly; the
 * later ones compare or count what arrives across threads against such a journal. Delivery there
 * depends on the event loop: reports gather in a mailbox until the sender's turn ends, a flush is
 * asked for or many have piled up.
 */
#include "frontend/uploadstub.h"
#include "observe/observer.h"
#include "observe/uploadobserver.h"

#include <QSignalSpy>
#include <QtTest>

using namespace hupl;

namespace {

// Every signal of the upload observer in the order it came, as text.
class Journal : public QObject
{
public:
    explicit Journal(uploadobserver *o)
    {
        // A count is written as (files,bytes). Where two follow each other, the first is what is
        // completed and the second the total.
        auto c = [](const Count &n) { return QStringLiteral("(%1,%2)").arg(n.count).arg(n.bytes); };
        connect(o, &uploadobserver::completed, this, [=](Count t) { lines << "completed " + c(t); });
        connect(o, &uploadobserver::completed_tag, this,
            [=](tag_t t, Count n) { lines << QStringLiteral("completed_tag %1 ").arg(t) + c(n); });
        connect(o, &uploadobserver::counts, this,
            [=](Count a, Count b) { lines << "counts " + c(a) + " " + c(b); });
        connect(o, &uploadobserver::tags, this, [=](tag_t t, Count a, Count b) {
            lines << QStringLiteral("tags %1 ").arg(t) + c(a) + " " + c(b);
        });
        // The upload id is left out of the line, so the expected text can be written down in
        // advance.
        connect(o, &uploadobserver::added, this, [=](upload_id_t, QString p, Action a, qlonglong s) {
            lines << QStringLiteral("added %1 %2 %3").arg(p).arg(a).arg(s);
        });
        connect(o, &uploadobserver::updated, this, [=](upload_id_t, Action a, qlonglong d, qlonglong t) {
            lines << QStringLiteral("updated %1 %2 %3").arg(a).arg(d).arg(t);
        });
        connect(o, &uploadobserver::removed, this, [=](upload_id_t) { lines << "removed"; });
    }
    // Empties the journal as it returns it, so each comparison sees only what came since the last
    // call.
    QStringList take()
    {
        QStringList out;
        out.swap(lines);
        return out;
    }
    QStringList lines;
};

// A folder's worth of uploads with every kind of report, some files failing.
void uploadFolder(uploadobserver &o)
{
    // Sixty files alternate between tags 3 and 4. Each is finished before the next is added, so
    // tags complete over and over and the reports for that are covered as well.
    for (int i = 0; i < 60; ++i) {
        const tag_t tag = 3 + i % 2;
        const QString path = QStringLiteral("/d/f%1").arg(i);
        o.tag_added(tag, 1, 10 + i);
        o.add(path, Accepted, 10 + i);
        o.update(path, Checksumming, 0, 10 + i);
        o.update(path, Transferring, i, 10 + i);
        // Fails i = 0, 7, 14 up to 56, nine files in all. The others complete.
        if (i % 7 == 0)
            o.tag_removed(tag, 1, 10 + i);
        else
            o.tag_completed(tag, 1, 10 + i);
        o.remove(path);
    }
}

} // namespace

class TestUploadObserver : public QObject
{
    Q_OBJECT

private slots:
    // Signal arguments of own types can only be queued to another thread once they are registered,
    // and the first tests run without starting the uploader.
    void initTestCase() { uploadstub::register_meta_types(); }
    void tagCountsThroughCompletion();
    void oneTagCompleteOthersOpen();
    void failedFileLetsTheTagComplete();
    void rows();
    void receiverOnAnotherThreadGetsEveryReportInOrder();
    void reportsOfOneTurnReachTheReceiverTogether();
};

void TestUploadObserver::tagCountsThroughCompletion()
{
    uploadobserver o;
    Journal j(&o);
    o.tag_added(5, 1, 10);
    o.tag_added(5, 1, 20);
    QCOMPARE(j.take(),
        QStringList(
            { "counts (0,0) (1,10)", "tags 5 (0,0) (1,10)", "counts (0,0) (2,30)", "tags 5 (0,0) (2,30)" }));
    o.tag_completed(5, 1, 10);
    j.take();
    o.tag_completed(5, 1, 20);
    // The full count (2,30) of (2,30) goes out before anything is set to zero, so a receiver sees
    // the end reached. Then the tag is reset, its completion and the overall one are told, and the
    // zeroed counts come last.
    QCOMPARE(j.take(),
        QStringList({ "counts (2,30) (2,30)", "tags 5 (2,30) (2,30)", "tags 5 (0,0) (0,0)",
            "completed_tag 5 (2,30)", "completed (2,30)", "counts (0,0) (0,0)" }));
    QCOMPARE(o.by_tag().value(5).total, Count());
    QCOMPARE(o.by_tag().value(5).completed, Count());
}

void TestUploadObserver::oneTagCompleteOthersOpen()
{
    uploadobserver o;
    Journal j(&o);
    o.tag_added(5, 1, 10);
    o.tag_added(7, 1, 10);
    o.tag_completed(5, 1, 10);
    const QStringList lines = j.take();
    QVERIFY(lines.contains("completed_tag 5 (1,10)"));
    // The pattern needs a space and a bracket after the word, so completed_tag lines do not match.
    // The overall completion must wait for tag 7.
    QVERIFY(!lines.filter(QRegularExpression("^completed \\(")).size());
    // A finished tag keeps its total while another is open; compare the reset to zero once all are
    // complete.
    QCOMPARE(o.by_tag().value(5).total, Count(1, 10));
    // A tag never added completes at once and is not created.
    o.tag_completed(9, 1, 1);
    QVERIFY(j.take().contains("completed_tag 9 (0,0)"));
    QVERIFY(!o.by_tag().contains(9));
}

void TestUploadObserver::failedFileLetsTheTagComplete()
{
    uploadobserver o;
    Journal j(&o);
    o.tag_added(5, 1, 10);
    o.tag_added(5, 1, 20);
    // A failed file is taken out of the total, (2,30) becoming (1,10). Otherwise the one remaining
    // file could never bring the tag to its end.
    o.tag_removed(5, 1, 20);
    QCOMPARE(o.by_tag().value(5).total, Count(1, 10));
    j.take();
    o.tag_completed(5, 1, 10);
    QVERIFY(j.take().contains("completed (1,10)"));
}

void TestUploadObserver::rows()
{
    uploadobserver o;
    Journal j(&o);
    o.add("/a", Accepted, 10);
    // Actions are printed as numbers: Accepted is 1, Checksumming 2 and Transferring 6.
    QCOMPARE(j.take(), QStringList({ "added /a 1 10" }));
    o.update("/a", Transferring, 5, 10);
    o.update("/a", Transferring, 3, 10); // backwards within a stage: dropped
    // Equal progress is reported again; only a smaller value within the same stage is dropped, so
    // two lines come from three calls.
    o.update("/a", Transferring, 5, 10);
    QCOMPARE(j.take(), QStringList({ "updated 6 5 10", "updated 6 5 10" }));
    // The stage goes back from 6 to 2 here, which is allowed because progress is compared within
    // one stage only. The completed bytes start again at 0 and the size becomes 12.
    o.add("/a", Checksumming, 12); // known path: no second row
    QCOMPARE(j.take(), QStringList({ "updated 2 0 12" }));
    o.add("/a", Checksumming, 12); // same stage, stored completed 0: updated again
    QCOMPARE(j.take(), QStringList({ "updated 2 0 12" }));
    // An update for a path without a row is ignored and creates none.
    o.update("/nowhere", Accepted, 0, 0);
    QVERIFY(j.take().isEmpty());
    o.remove("/a");
    QCOMPARE(j.take().first(), QString("removed"));
    QCOMPARE(o.observation_count(), 0);
    o.remove("/a");
    QVERIFY(j.take().isEmpty());
}

void TestUploadObserver::receiverOnAnotherThreadGetsEveryReportInOrder()
{
    uploadobserver direct;
    Journal journal(&direct);
    uploadFolder(direct);
    // The same run on an observer in this thread gives the expected lines. The overall completion
    // is filtered out because the receiver below listens for completion per tag only.
    QStringList expected = journal.take().filter(QRegularExpression("^(?!completed \\()"));

    uploadstub::Options held;
    // Requests are held, so no upload of the uploader's own adds reports to the ones made here.
    held.holdRequests = true;
    QCOMPARE(uploadstub::initialize(QStringLiteral("http://127.0.0.1:9/files/v1/allocate"), held).code(),
        Error::NoError);
    const auto stop = qScopeGuard([] { uploadstub::shutdown(); });
    const uploadobserver_ptr source = uploadstub::upload_observer();
    QVERIFY(source);

    auto c = [](const Count &n) { return QStringLiteral("(%1,%2)").arg(n.count).arg(n.bytes); };
    QStringList seen;
    // Ids seen as added and not yet removed. An update or removal with an unknown id would mean
    // that the order was lost.
    QHash<upload_id_t, QString> paths;
    auto receiver = observer::create();
    receiver
        ->on_added([&](upload_id_t id, QString p, Action a, qint64 size) {
            paths.insert(id, p);
            seen << QStringLiteral("added %1 %2 %3").arg(p).arg(a).arg(size);
        })
        ->on_updated([&](upload_id_t id, Action a, qint64 d, qint64 t) {
            QVERIFY(paths.contains(id));
            seen << QStringLiteral("updated %1 %2 %3").arg(a).arg(d).arg(t);
        })
        ->on_removed([&](upload_id_t id) {
            QVERIFY(paths.remove(id));
            seen << "removed";
        })
        ->on_counts([&](Count a, Count b) { seen << "counts " + c(a) + " " + c(b); })
        ->on_tags([&](tag_t t, Count a, Count b) {
            seen << QStringLiteral("tags %1 ").arg(t) + c(a) + " " + c(b);
        });
    connect(receiver.get(), &observer::completed, this,
        [&](tag_t t, Count n) { seen << QStringLiteral("completed_tag %1 ").arg(t) + c(n); });
    // One that goes with its reports still on the way receives none of them.
    auto gone = observer::create();
    int goneReports = 0;
    gone->on_counts([&](Count, Count) { ++goneReports; });

    // The observer lives on the uploader's thread, so the calls are made there. Blocking until
    // they are done keeps this thread's events from running, which leaves the reports undelivered
    // when the other receiver is destroyed below.
    QVERIFY(QMetaObject::invokeMethod(
        source.get(), [&] { uploadFolder(*source); }, Qt::BlockingQueuedConnection));
    gone.reset();
    // Waiting runs the event loop, and only then do the queued reports arrive.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), expected.size(), 10000);
    QCOMPARE(seen, expected);
    QCOMPARE(goneReports, 0);
    QVERIFY(paths.isEmpty());
}

void TestUploadObserver::reportsOfOneTurnReachTheReceiverTogether()
{
    QThread receiverThread;
    QObject receiver;
    receiver.moveToThread(&receiverThread);
    receiverThread.start();
    // Made after the thread and the receiver, so it runs before they are destroyed: the thread has
    // ended by the time either goes.
    const auto stop = qScopeGuard([&] {
        receiverThread.quit();
        receiverThread.wait();
    });
    QMutex mutex;
    int deliveries = 0;
    std::vector<observation_event> seen;
    // Declared first and filled afterwards, since the callback uses the box that is being built.
    std::shared_ptr<observation_mailbox> box;
    box = std::make_shared<observation_mailbox>(&receiver, [&] {
        const std::vector<observation_event> events = box->take();
        // The callback runs on the receiver's thread while the test reads the same two variables
        // from its own.
        QMutexLocker lock(&mutex);
        ++deliveries;
        seen.insert(seen.end(), events.begin(), events.end());
    });
    uploadobserver source;
    Journal journal(&source);
    source.attach(box);
    auto delivered = [&] {
        QMutexLocker lock(&mutex);
        return std::make_pair(deliveries, int(seen.size()));
    };
    // Counts the reports since the last call and empties the journal, so it may be called once per
    // step. The overall completion is left out because it is not counted among the delivered
    // events.
    auto sent = [&] { return int(journal.take().filter(QRegularExpression("^(?!completed \\()")).size()); };

    // The receiver's thread is idle between the reports; they go over when this turn ends.
    // The pauses give it time to take one early, which the check after them refuses.
    source.add(QStringLiteral("/a"), Accepted, 200);
    QThread::msleep(20);
    source.update(QStringLiteral("/a"), Transferring, 100, 200);
    QThread::msleep(20);
    source.remove(QStringLiteral("/a"));
    const int first = sent();
    QCOMPARE(delivered(), std::make_pair(0, 0));
    // QTRY returns to the event loop, which ends the turn: everything gathered so far arrives in a
    // single delivery.
    QTRY_COMPARE(delivered(), std::make_pair(1, first));
    {
        QMutexLocker lock(&mutex);
        QCOMPARE(seen.front().kind, observation_event::Added);
        QCOMPARE(seen.at(1).kind, observation_event::Updated);
        QCOMPARE(seen.at(1).completed, qint64(100));
        QCOMPARE(seen.at(2).kind, observation_event::Removed);
    }

    // Handed over at once when asked, before the turn ends.
    source.add(QStringLiteral("/b"), Accepted, 200);
    const int second = sent();
    // Sends without going back to the event loop; the next check can be met by this delivery
    // alone, making it the second.
    source.flush();
    QTRY_COMPARE(delivered(), std::make_pair(2, first + second));

    // A long turn still feeds the receiver as it goes, this thread's events not running.
    for (int i = 0; i < 1100; ++i)
        source.update(QStringLiteral("/b"), Transferring, i, 200);
    const int third = sent();
    // Polled without running this thread's events, which would end the turn.
    QDeadlineTimer deadline(10000);
    while (delivered().first < 3 && !deadline.hasExpired())
        QThread::msleep(5);
    // Exactly one delivery was made while the loop ran. The rest stays in the box until the wait
    // below ends the turn and makes it the fourth.
    QCOMPARE(delivered().first, 3);
    QTRY_COMPARE(delivered(), std::make_pair(4, first + second + third));
    // The callback holds references to locals of this function, so the box is cut off before they
    // go.
    box->cut();
}

QTEST_GUILESS_MAIN(TestUploadObserver)
#include "tst_uploadobserver.moc"
