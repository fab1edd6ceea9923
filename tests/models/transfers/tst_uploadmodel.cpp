/*
 * Drives an UploadModel through its observer and checks the rows, progress and totals it gives
 * out. init() builds a new model for each test, with a tester attached that fails the test when
 * the model breaks Qt's item model rules. Reports reach the observer in two ways. Those emitted on
 * the producer thread arrive through the event loop, so their effects are polled for. Those made
 * by calling the observer on the test thread take effect at once and are checked on the next line.
 */
#include "observe/observer.h"
#include "producerthread.h"
#include "uploadmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// Reports as the upload observer sends them, from another thread.
class UploadReports : public QObject
{
    Q_OBJECT
signals:
    void added(hupl::upload_id_t id, QString path, hupl::Action action, qlonglong size);
    void updated(hupl::upload_id_t id, hupl::Action action, qlonglong completed, qlonglong total);
    void removed(hupl::upload_id_t id);
    void counts(Count completed, Count total);
};

class TestUploadModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowsFollowTheUploader();
    void duplicateAddKeepsTheFirstRow();
    void enteringUploadRestartsProgress();
    void countsPushOnlyWhenNothingIsQueued();
    void lastRemovalPushesAndStopsTheTimer();
    void rowAccessorsOutsideTheList();

private:
    void waitForRows(int rows);

    UploadModel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
    UploadReports *m_reports = nullptr;
    ProducerThread *m_producer = nullptr;
};

void TestUploadModel::init()
{
    // Arguments of a queued signal are copied through the meta-type system, so it must know these
    // types before the first emit.
    qRegisterMetaType<hupl::Action>("hupl::Action");
    qRegisterMetaType<hupl::upload_id_t>("hupl::upload_id_t");
    m_model = new UploadModel;
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_reports = new UploadReports;
    hupl::observer *o = m_model->uploadObserver().get();
    // Automatic connections: a signal emitted on the producer thread is queued to the thread the
    // observer lives in.
    connect(m_reports, &UploadReports::added, o, &hupl::observer::added);
    connect(m_reports, &UploadReports::updated, o, &hupl::observer::updated);
    connect(m_reports, &UploadReports::removed, o, &hupl::observer::removed);
    connect(m_reports, &UploadReports::counts, o, &hupl::observer::counts);
    m_producer = new ProducerThread;
}

void TestUploadModel::cleanup()
{
    // The producer goes first because its jobs emit through m_reports. The tester goes before the
    // model it watches.
    delete m_producer;
    delete m_reports;
    delete m_tester;
    delete m_model;
}

void TestUploadModel::waitForRows(int rows)
{
    // The macro runs the event loop while it polls, which is what lets queued reports reach the
    // model.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), rows, 5000);
}

void TestUploadModel::rowsFollowTheUploader()
{
    UploadReports *r = m_reports;
    // Both reports come from one job, so they arrive in this order.
    m_producer->post([r] {
        emit r->added(3, QStringLiteral("/home/u/Docs/report.pdf"), hupl::Action(1), 4096);
        emit r->updated(3, hupl::Action(2), 1024, 4096);
    });
    waitForRows(1);
    // The row can appear before the update behind it is handled, so the status is polled. Progress
    // came with the same report and can then be read directly: 1024 / 4096 = 0.25.
    QTRY_COMPARE(m_model->data(m_model->index(0, 1)).toString(), QStringLiteral("Checksumming"));
    QCOMPARE(m_model->data(m_model->index(0, 0)).toString(), QStringLiteral("report.pdf"));
    QCOMPARE(m_model->data(m_model->index(0, 0), Qt::ToolTipRole).toString(),
        QStringLiteral("/home/u/Docs/report.pdf"));
    QCOMPARE(m_model->progressAt(0), 0.25);
    // The rate column stays null until the row is uploading.
    QVERIFY(m_model->data(m_model->index(0, 3)).isNull());
    QVERIFY(m_model->isTimerRunning());

    m_producer->post([r] { emit r->updated(3, hupl::Action(6), 0, 4096); });
    // The switch is awaited before more bytes are reported, because the report that makes it
    // counts as zero progress.
    QTRY_COMPARE(m_model->itemAt(0)->action, UploadData::Uploading);
    m_producer->post([r] { emit r->updated(3, hupl::Action(6), 2048, 4096); });
    QTRY_COMPARE(m_model->itemAt(0)->progress, qint64(2048));
    QVERIFY(m_model->data(m_model->index(0, 3)).toString().endsWith(QLatin1String("/s")));

    m_producer->post([r] { emit r->removed(3); });
    waitForRows(0);
}

void TestUploadModel::duplicateAddKeepsTheFirstRow()
{
    UploadData first;
    first.id = 1;
    first.path = QStringLiteral("/a/first");
    first.filename = QStringLiteral("first");
    first.size = 10;
    m_model->add(first);
    UploadData second = first;
    // The id stays 1 and just the path differs, so the id alone makes this a duplicate.
    second.path = QStringLiteral("/a/second");
    m_model->add(second);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->itemAt(0)->path, QStringLiteral("/a/first"));
    // The name is what follows the last slash, so a trailing slash gives an empty one.
    QCOMPARE(UploadData::fileNameOf(QStringLiteral("/a/folder/")), QString());
}

void TestUploadModel::enteringUploadRestartsProgress()
{
    hupl::observer *o = m_model->uploadObserver().get();
    o->added(5, QStringLiteral("/a/b"), hupl::Action(1), 1000);
    o->updated(5, hupl::Action(2), 800, 1000);
    // The checksum's bytes are not upload bytes.
    o->updated(5, hupl::Action(6), 300, 1000);
    // The 300 sent with the switch is dropped, and so are the checksum's 800.
    QCOMPARE(m_model->itemAt(0)->progress, qint64(0));
    o->updated(5, hupl::Action(6), 400, 1000);
    QCOMPARE(m_model->itemAt(0)->progress, qint64(400));
    // A lower count lowers the shown progress but adds nothing to the rate.
    o->updated(5, hupl::Action(6), 100, 1000);
    QCOMPARE(m_model->itemAt(0)->progress, qint64(100));
    // No event loop has run since the updates, so the first push seen here covers them together:
    // 400 gained, then nothing for the drop to 100. The expected rate is 400 * 4 = 1600.
    QSignalSpy progress(m_model, &UploadModel::uploadProgress);
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 5000);
    QCOMPARE(progress.first().at(2).toLongLong(), qint64(400 * 4));
    QCOMPARE(m_model->data(m_model->index(0, 2)).toDouble(), 0.1);
}

void TestUploadModel::countsPushOnlyWhenNothingIsQueued()
{
    hupl::observer *o = m_model->uploadObserver().get();
    QSignalSpy progress(m_model, &UploadModel::uploadProgress);
    // With nothing left in the second count, the push happens inside the call. The next call has 5
    // left and stays silent, but its counts are kept for the timer.
    o->counts(Count(2, 200), Count(0, 0));
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0).at(0).value<Count>(), Count(2, 200));
    o->counts(Count(2, 200), Count(5, 900));
    QCOMPARE(progress.size(), 1);
    // With a row, the timer pushes the totals.
    o->added(1, QStringLiteral("/x"), hupl::Action(1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() > 1, 5000);
    QCOMPARE(progress.last().at(1).value<Count>(), Count(5, 900));
    // A size of zero must give 0.0 and not a division by zero.
    QCOMPARE(m_model->data(m_model->index(0, 2)).toDouble(), 0.0);
}

void TestUploadModel::lastRemovalPushesAndStopsTheTimer()
{
    hupl::observer *o = m_model->uploadObserver().get();
    o->counts(Count(0, 0), Count(1, 50));
    o->added(9, QStringLiteral("/x/y"), hupl::Action(1), 50);
    QVERIFY(m_model->isTimerRunning());
    QSignalSpy progress(m_model, &UploadModel::uploadProgress);
    o->removed(9);
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(progress.size(), 1);
    // The pushed count is (0, 50), not the (0, 0) reported before the removal.
    QCOMPARE(progress.at(0).at(0).value<Count>(), Count(0, 50));
    QVERIFY(!m_model->isTimerRunning());
    // Removing an id that is already gone changes nothing and pushes nothing.
    o->removed(9);
    QCOMPARE(progress.size(), 1);
}

void TestUploadModel::rowAccessorsOutsideTheList()
{
    QVERIFY(!m_model->itemAt(0));
    QVERIFY(!m_model->itemAt(-1));
    QCOMPARE(m_model->progressAt(3), 0.0);
    QCOMPARE(m_model->headerData(3, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight));
    QCOMPARE(m_model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Filename"));
    // The invalid index stands for the area outside the rows, which takes drops and nothing else.
    QCOMPARE(int(m_model->flags(QModelIndex())), int(Qt::ItemIsDropEnabled));
    // No row has id 77; the call must simply return.
    m_model->updatedStatus(77, UploadData::Uploading);
}

QTEST_GUILESS_MAIN(TestUploadModel)
#include "tst_uploadmodel.moc"
