#include "frontend/uploadstub.h"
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
        auto c = [](const Count &n) { return QStringLiteral("(%1,%2)").arg(n.count).arg(n.bytes); };
        connect(o, &uploadobserver::completed, this, [=](Count t) { lines << "completed " + c(t); });
        connect(o, &uploadobserver::completed_tag, this,
            [=](tag_t t, Count n) { lines << QStringLiteral("completed_tag %1 ").arg(t) + c(n); });
        connect(o, &uploadobserver::counts, this,
            [=](Count a, Count b) { lines << "counts " + c(a) + " " + c(b); });
        connect(o, &uploadobserver::tags, this, [=](tag_t t, Count a, Count b) {
            lines << QStringLiteral("tags %1 ").arg(t) + c(a) + " " + c(b);
        });
        connect(o, &uploadobserver::added, this, [=](upload_id_t, QString p, Action a, qlonglong s) {
            lines << QStringLiteral("added %1 %2 %3").arg(p).arg(a).arg(s);
        });
        connect(o, &uploadobserver::updated, this, [=](upload_id_t, Action a, qlonglong d, qlonglong t) {
            lines << QStringLiteral("updated %1 %2 %3").arg(a).arg(d).arg(t);
        });
        connect(o, &uploadobserver::removed, this, [=](upload_id_t) { lines << "removed"; });
    }
    QStringList take()
    {
        QStringList out;
        out.swap(lines);
        return out;
    }
    QStringList lines;
};

} // namespace

class TestUploadObserver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { uploadstub::register_meta_types(); }
    void tagCountsThroughCompletion();
    void oneTagCompleteOthersOpen();
    void failedFileLetsTheTagComplete();
    void rows();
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
    QVERIFY(!lines.filter(QRegularExpression("^completed \\(")).size());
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
    QCOMPARE(j.take(), QStringList({ "added /a 1 10" }));
    o.update("/a", Transferring, 5, 10);
    o.update("/a", Transferring, 3, 10); // backwards within a stage: dropped
    o.update("/a", Transferring, 5, 10);
    QCOMPARE(j.take(), QStringList({ "updated 6 5 10", "updated 6 5 10" }));
    o.add("/a", Checksumming, 12); // known path: no second row
    QCOMPARE(j.take(), QStringList({ "updated 2 0 12" }));
    o.add("/a", Checksumming, 12); // same stage, stored completed 0: updated again
    QCOMPARE(j.take(), QStringList({ "updated 2 0 12" }));
    o.update("/nowhere", Accepted, 0, 0);
    QVERIFY(j.take().isEmpty());
    o.remove("/a");
    QCOMPARE(j.take().first(), QString("removed"));
    QCOMPARE(o.observation_count(), 0);
    o.remove("/a");
    QVERIFY(j.take().isEmpty());
}

QTEST_GUILESS_MAIN(TestUploadObserver)
#include "tst_uploadobserver.moc"
