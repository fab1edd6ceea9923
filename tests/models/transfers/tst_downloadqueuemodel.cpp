/*
 * Follows restore jobs through the queue model: started, updated, retried or aborted, completed,
 * ended with a result, and finally purged or cleared. Most tests call the slots directly, and one
 * emits the signals from a second thread. The model reads its time from a clock that the tests
 * set, so ten minutes pass without waiting and purgeCompleted() is called by hand. Completion
 * makes a job removable, and its result then decides whether the purge takes it or it stays until
 * cleared.
 */
#include "downloadqueuemodel.h"
#include "producerthread.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// The restore-job manager's signals, sent from its thread.
class JobReports : public QObject
{
    Q_OBJECT
signals:
    void started_download_queue(int id, DownloadJobDescription description, CountPair total);
    void updated_download_queue(int id, CountPair total);
    void completed_download_queue(int id);
};

namespace {

// Each field is made from the id, so the expected texts can name them: job 5 is restored to
// "/home/u/Restored5".
DownloadJobDescription job(int id)
{
    DownloadJobDescription description;
    description.uri = QStringLiteral("/Laptop/Docs%1").arg(id);
    description.name = QStringLiteral("Docs%1").arg(id);
    description.path = QStringLiteral("/home/u/Restored%1").arg(id);
    description.databasepath = QStringLiteral("/db/jobs/%1.db").arg(id);
    return description;
}

// The first count is what has been completed, the second what there is in all.
CountPair counts(Count completed, Count total)
{
    return CountPair { completed, total };
}

} // namespace

class TestDownloadQueueModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void jobsArriveFromTheManagerThread();
    void finishedJobsLeaveAfterTenMinutes_data();
    void finishedJobsLeaveAfterTenMinutes();
    void abortIsAskedOnceForAListedJob();
    void endedJobsShowTheirResult_data();
    void endedJobsShowTheirResult();
    void clearingNeedsACompleteJob();

private:
    DownloadQueueModel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
    // The clock of the model, in seconds. Tests move it forwards and back.
    qint64 m_now = 1000000;
};

void TestDownloadQueueModel::init()
{
    m_model = new DownloadQueueModel;
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // One test object serves all the tests, so the time left by the one before has to be put back.
    m_now = 1000000;
    // The function reads the member at each call, so later changes of m_now reach the model
    // without setting the clock again.
    m_model->setClock([this] { return m_now; });
}

void TestDownloadQueueModel::cleanup()
{
    delete m_tester;
    delete m_model;
}

void TestDownloadQueueModel::jobsArriveFromTheManagerThread()
{
    JobReports reports;
    connect(&reports, &JobReports::started_download_queue, m_model, &DownloadQueueModel::queue_started);
    connect(&reports, &JobReports::updated_download_queue, m_model, &DownloadQueueModel::queue_updated);
    connect(&reports, &JobReports::completed_download_queue, m_model, &DownloadQueueModel::queue_completed);
    QSignalSpy updated(m_model, &DownloadQueueModel::rows_updated);
    ProducerThread producer;
    JobReports *r = &reports;
    producer.post([r] {
        emit r->started_download_queue(4, job(4), counts(Count(0, 0), Count(2, 3000)));
        // A second start only updates the counts.
        emit r->started_download_queue(4, job(4), counts(Count(1, 1000), Count(2, 3000)));
        emit r->updated_download_queue(4, counts(Count(2, 3000), Count(2, 3000)));
        emit r->completed_download_queue(4);
    });
    // The four calls are delivered while this waits, and they are expected to lead to one
    // rows_updated, not one each.
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 5000);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->data(m_model->index(0, 0)).toInt(), 4);
    QCOMPARE(m_model->data(m_model->index(0, 1)).toString(), QStringLiteral("/Laptop/Docs4"));
    QCOMPARE(m_model->data(m_model->index(0, 2)).toString(), QStringLiteral("/home/u/Restored4"));
    QCOMPARE(
        m_model->data(m_model->index(0, 2), Qt::ToolTipRole).toString(), QStringLiteral("/home/u/Restored4"));
    // Only the start is compared, which shows that the last counts won: 2 files, not the 1 of the
    // repeated start. The formatted size after it is left open.
    QVERIFY(m_model->data(m_model->index(0, 3)).toString().startsWith(QLatin1String("2 files ( ")));
    QCOMPARE(m_model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("From"));
    // Selectable (1), editable (2) and enabled (32) add up to 35.
    QCOMPARE(int(m_model->flags(m_model->index(0, 5))), 35);
    QVERIFY(m_model->isPurgeTimerRunning());
}

void TestDownloadQueueModel::finishedJobsLeaveAfterTenMinutes_data()
{
    QTest::addColumn<qint64>("completedAt");
    QTest::addColumn<qint64>("stillThere");
    QTest::addColumn<qint64>("gone");
    // The columns are seconds after the start of the test. A job completed at 0 is still there at
    // 600 and gone at 601, so it leaves when more than ten minutes have passed.
    QTest::newRow("now") << qint64(0) << qint64(600) << qint64(601);
    QTest::newRow("clock set back a day") << qint64(86400) << qint64(86400 + 600) << qint64(86400 + 601);
}

void TestDownloadQueueModel::finishedJobsLeaveAfterTenMinutes()
{
    QFETCH(qint64, completedAt);
    QFETCH(qint64, stillThere);
    QFETCH(qint64, gone);
    const qint64 start = m_now;
    m_model->queue_started(1, job(1), counts(Count(1, 1), Count(1, 1)));
    m_now = start + completedAt;
    m_model->queue_completed(1);
    m_now = start;
    // In the second data row the clock now stands a day before the completion time, so the age is
    // negative. The job must survive that and be measured from its completion time later on.
    m_model->purgeCompleted();
    m_now = start + stillThere;
    m_model->purgeCompleted();
    QCOMPARE(m_model->rowCount(), 1);
    m_now = start + gone;
    m_model->purgeCompleted();
    QCOMPARE(m_model->rowCount(), 0);
    // With nothing left to purge, the timer has to stop by itself.
    QVERIFY(!m_model->isPurgeTimerRunning());
}

void TestDownloadQueueModel::abortIsAskedOnceForAListedJob()
{
    m_model->queue_started(2, job(2), counts(Count(0, 0), Count(5, 50)));
    QSignalSpy abort(m_model, &DownloadQueueModel::abort_please);
    m_model->abort(2);
    // Job 3 is not listed, so no request goes out for it.
    m_model->abort(3);
    QCOMPARE(abort.size(), 1);
    QCOMPARE(abort.at(0).at(0).toInt(), 2);
    // The row stays, saying so, until the job has ended.
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->data(m_model->index(0, DownloadQueueModel::StatusColumn)).toString(),
        QStringLiteral("Aborting..."));
    // Asking for an abort does not complete the job; that waits for the manager's own reports.
    QVERIFY(!m_model->isComplete(2));
}

void TestDownloadQueueModel::endedJobsShowTheirResult_data()
{
    QTest::addColumn<bool>("abort");
    QTest::addColumn<Count>("restored");
    QTest::addColumn<Count>("failed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("summary"); // the Status column; the text is its tool tip
    QTest::addColumn<bool>("keptUntilCleared");
    // All rows are jobs of 3 files and 300 bytes. Only those with failed files are kept until
    // cleared.
    QTest::newRow("done") << false << Count(3, 300) << Count() << "Restored 3 files to /home/u/Restored5"
                          << "Done: 3 files" << false;
    QTest::newRow("partly failed")
        << false << Count(2, 200) << Count(1, 100)
        << "Restored 2 of 3 files to /home/u/Restored5; 1 file failed: Server error 500"
        << "Done: 2 of 3 files; 1 file failed: Server error 500" << true;
    QTest::newRow("failed after the last retry")
        << false << Count() << Count(3, 300)
        << "Could not restore 3 files to /home/u/Restored5: Server error 500"
        << "Failed: Server error 500" << true;
    // Two of the three files are neither restored nor failed here, since the job ended before they
    // were done.
    QTest::newRow("aborted") << true << Count(1, 100) << Count()
                             << "Aborted: 1 of 3 files restored to /home/u/Restored5"
                             << "Aborted: 1 of 3 files restored" << false;
}

void TestDownloadQueueModel::endedJobsShowTheirResult()
{
    QFETCH(bool, abort);
    QFETCH(Count, restored);
    QFETCH(Count, failed);
    QFETCH(QString, text);
    QFETCH(QString, summary);
    QFETCH(bool, keptUntilCleared);
    const qint64 start = m_now;
    m_model->queue_started(5, job(5), counts(Count(), Count(3, 300)));
    QCOMPARE(m_model->data(m_model->index(0, DownloadQueueModel::StatusColumn)).toString(),
        QStringLiteral("Restoring..."));
    if (abort)
        m_model->abort(5);
    // Only the data rows with failures pass through the retry state.
    if (failed.count) {
        // While a failed file waits for another attempt the row says so.
        m_model->queue_retrying(5, QStringLiteral("Server error 500"));
        QCOMPARE(m_model->data(m_model->index(0, DownloadQueueModel::StatusColumn)).toString(),
            QStringLiteral("Retrying failed files: Server error 500"));
        // A job that is retrying already counts as failed although it is not complete.
        QCOMPARE(m_model->failedJobs(), 1);
        QVERIFY(!m_model->isComplete(5));
    }
    // The update carries the restored files alone. The failed ones reach the model only with the
    // result in queue_ended().
    m_model->queue_updated(5, counts(restored, Count(3, 300)));
    m_model->queue_completed(5);
    RestoreJobResult result;
    result.restored = restored;
    result.failed = failed;
    result.total = Count(3, 300);
    result.reason = failed.count ? QStringLiteral("Server error 500") : QString();
    result.folder = job(5).path;
    result.source = job(5).uri;
    result.aborted = abort;
    QSignalSpy ended(m_model, &DownloadQueueModel::job_ended);
    m_model->queue_ended(5, result);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toInt(), 5);
    // The model passes the result on unchanged, along with the id.
    QCOMPARE(ended.at(0).at(1).value<RestoreJobResult>(), result);

    // The row shows how the job ended, and it can be cleared, not aborted.
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->data(m_model->index(0, DownloadQueueModel::StatusColumn)).toString(), summary);
    QCOMPARE(
        m_model->data(m_model->index(0, DownloadQueueModel::StatusColumn), Qt::ToolTipRole).toString(), text);
    QCOMPARE(m_model->statusText(5), text);
    QCOMPARE(m_model->headerData(DownloadQueueModel::StatusColumn, Qt::Horizontal).toString(),
        QStringLiteral("Status"));
    // The first word of the column is the number of files restored, so it is 2 for a partly failed
    // job, not 3.
    QCOMPARE(m_model->data(m_model->index(0, 3)).toString().section(QLatin1Char(' '), 0, 0),
        QString::number(restored.count));
    QVERIFY(m_model->isComplete(5));
    QCOMPARE(m_model->failedJobs(), keptUntilCleared ? 1 : 0);

    // Done and aborted jobs leave after ten minutes; failures stay until cleared.
    m_now = start + 601;
    m_model->purgeCompleted();
    // At 601 seconds the done and aborted jobs are past their time, while failed ones are not
    // subject to the purge.
    QCOMPARE(m_model->rowCount(), keptUntilCleared ? 1 : 0);
    // A failed row that is kept must not keep the timer running, because it is not waiting for the
    // purge.
    QVERIFY(!m_model->isPurgeTimerRunning());
    // For done and aborted jobs the row has already gone, so this also checks that clearing an
    // unlisted id does nothing.
    m_model->clearQueue(5);
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_model->failedJobs(), 0);
}

void TestDownloadQueueModel::clearingNeedsACompleteJob()
{
    // All three files are counted but one byte of 300 is missing and completion has not been
    // reported, so the first clear must leave the row.
    m_model->queue_started(6, job(6), counts(Count(3, 299), Count(3, 300)));
    m_model->clearQueue(6);
    QCOMPARE(m_model->rowCount(), 1);
    // An id that was never listed is ignored.
    m_model->clearQueue(7);
    m_model->queue_updated(6, counts(Count(3, 300), Count(3, 300)));
    m_model->queue_completed(6);
    m_model->clearQueue(6);
    QCOMPARE(m_model->rowCount(), 0);
    // A cleared job is no longer waiting for the purge.
    m_now += 1000;
    m_model->purgeCompleted();
    QVERIFY(!m_model->isPurgeTimerRunning());
}

QTEST_GUILESS_MAIN(TestDownloadQueueModel)
#include "tst_downloadqueuemodel.moc"
