/*
 * Drives the download list through its slots, once with signals emitted on a second thread and
 * otherwise by direct calls, and reads back row order, progress and timer state. Figures that
 * depend on a timer are waited for in the event loop, while row changes from direct calls are
 * compared at once. The id travels in the name made by request(), and ids() reads it back from the
 * rows to check their order. Each test gets a new model with a model tester attached.
 */
#include "downloadmodel.h"
#include "producerthread.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// The download manager's signals, sent from its thread.
class DownloadReports : public QObject
{
    Q_OBJECT
signals:
    void added(DownloadModelItem::Data data);
    void update(DownloadModelItem::Data data);
    void progress(int id, qint64 bytes, qint64 total);
    void removed(int id);
    void progress(Count completed, Count total);
};

namespace {

// The state defaults to 0, which is a request not yet downloading; the tests pass 2 for a running
// one.
DownloadModelItem::Data request(qint64 id, qint64 size, int state = 0)
{
    DownloadModelItem::Data data;
    data.id = id;
    data.size = size;
    data.state = state;
    data.name = QStringLiteral("file%1").arg(id);
    data.remotePath = QStringLiteral("/remote/file%1").arg(id);
    data.localPath = QStringLiteral("/local/file%1").arg(id);
    return data;
}

// Cuts the four letters of "file" from the text in column 0, so "file11" gives 11. It works only
// with names made by request().
QList<qint64> ids(const DownloadModel &model)
{
    QList<qint64> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row, 0)).toString().mid(4).toLongLong();
    return result;
}

} // namespace

class TestDownloadModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void managerSignalsDriveTheRows();
    void statesMoveRows();
    void duplicateAddActsAsUpdate();
    void bytesCountForTheRateOnlyWhileDownloading();
    void globalProgressWaitsForTheTimersWhileQueued();
    void lastRemovalPushesAndStopsTheTimers();

private:
    DownloadModel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
};

void TestDownloadModel::init()
{
    m_model = new DownloadModel;
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestDownloadModel::cleanup()
{
    // The tester holds on to the model, so it is deleted first.
    delete m_tester;
    delete m_model;
}

void TestDownloadModel::managerSignalsDriveTheRows()
{
    DownloadReports reports;
    connect(&reports, &DownloadReports::added, m_model, &DownloadModel::addDownload);
    connect(&reports, &DownloadReports::update, m_model, &DownloadModel::updateDownload);
    // Two signals share the name progress, one for a single file and one for the whole queue, so
    // the overload has to be picked by its argument types.
    connect(&reports, QOverload<int, qint64, qint64>::of(&DownloadReports::progress), m_model,
        &DownloadModel::addProgress);
    connect(&reports, &DownloadReports::removed, m_model, &DownloadModel::removeDownload);
    connect(&reports, QOverload<Count, Count>::of(&DownloadReports::progress), m_model,
        &DownloadModel::setGlobalProgress);
    // Declared after the reports object and so destroyed before it, since the posted functions use
    // that object.
    ProducerThread producer;
    DownloadReports *r = &reports;
    producer.post([r] {
        emit r->added(request(11, 1000));
        emit r->update(request(11, 1000, 2));
        emit r->progress(11, 250, 1000);
    });
    // Waiting runs the event loop, which delivers the queued calls in the order they were sent.
    // Once 250 of 1000 bytes show as 0.25, the add and the state change have arrived too, and the
    // next two checks need no wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->progressAt(0), 0.25, 5000);
    QCOMPARE(m_model->data(m_model->index(0, 1)).toString(), QStringLiteral("Downloading..."));
    QVERIFY(m_model->isActiveAt(0));
    // The speed text is not set by addProgress() at once, so this has to wait again.
    QTRY_VERIFY(m_model->data(m_model->index(0, 3)).toString().contains(QLatin1String("bit/s")));
    producer.post([r] {
        emit r->removed(11);
        emit r->progress(Count(1, 1000), Count(0, 0));
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 0, 5000);
}

void TestDownloadModel::statesMoveRows()
{
    for (qint64 id : { 1, 2, 3 })
        m_model->addDownload(request(id, 10));
    QCOMPARE(ids(*m_model), (QList<qint64> { 1, 2, 3 }));
    // A failed row goes to the end.
    m_model->updateDownload(request(1, 10, DownloadModelItem::Failed));
    QCOMPARE(ids(*m_model), (QList<qint64> { 2, 3, 1 }));
    // New rows stay in front of the failed ones.
    m_model->addDownload(request(4, 10));
    QCOMPARE(ids(*m_model), (QList<qint64> { 2, 3, 4, 1 }));
    // A confirming row moves to the front, past rows that were added before it.
    m_model->updateDownload(request(4, 10, DownloadModelItem::Confirming));
    QCOMPARE(ids(*m_model), (QList<qint64> { 4, 2, 3, 1 }));
    // An update for an unknown id must not create a row. With four rows, row 4 is one past the end
    // and has to read as inactive.
    m_model->updateDownload(request(99, 10, DownloadModelItem::Confirming));
    QCOMPARE(m_model->rowCount(), 4);
    QVERIFY(!m_model->isActiveAt(4));
}

void TestDownloadModel::duplicateAddActsAsUpdate()
{
    m_model->addDownload(request(5, 100));
    m_model->updateDownload(request(5, 100, 2));
    m_model->addProgress(5, 60, 100);
    QCOMPARE(m_model->data(m_model->index(0, 4)).toString(), QStringLiteral("60 Bytes"));
    // The second add carries state 1, so the row changes to that state and its 60 bytes of
    // progress start again from zero.
    m_model->addDownload(request(5, 100, 1));
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->data(m_model->index(0, 1)).toString(), QStringLiteral("Confirming"));
    QCOMPARE(m_model->progressAt(0), 0.0);
}

void TestDownloadModel::bytesCountForTheRateOnlyWhileDownloading()
{
    m_model->addDownload(request(1, 0));
    m_model->addProgress(1, 500, 0);
    // No size: no division by zero.
    QCOMPARE(m_model->progressAt(0), 0.0);
    QSignalSpy progress(m_model, &DownloadModel::downloadProgress);
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 5000);
    // The request is still in state 0, so its 500 bytes give no rate, but they do count in the
    // completed total.
    QCOMPARE(progress.first().at(2).toLongLong(), qint64(0));
    QCOMPARE(progress.first().at(0).value<Count>().bytes, qint64(500));
}

void TestDownloadModel::globalProgressWaitsForTheTimersWhileQueued()
{
    QSignalSpy progress(m_model, &DownloadModel::downloadProgress);
    // Three files are still queued, so nothing is sent yet. With an empty total, the second call
    // sends at once.
    m_model->setGlobalProgress(Count(1, 10), Count(3, 30));
    QCOMPARE(progress.size(), 0);
    m_model->setGlobalProgress(Count(3, 30), Count(0, 0));
    QCOMPARE(progress.size(), 1);
    // The last two numbers become the total, and this call also sends without waiting.
    m_model->queueChanged(1, 2, 3, 4);
    QCOMPARE(progress.size(), 2);
    QCOMPARE(progress.last().at(1).value<Count>(), Count(3, 4));
}

void TestDownloadModel::lastRemovalPushesAndStopsTheTimers()
{
    m_model->addDownload(request(8, 10));
    m_model->updateDownload(request(8, 10, 2));
    QVERIFY(m_model->isRateTimerRunning());
    QVERIFY(m_model->isProgressTimerRunning());
    QSignalSpy progress(m_model, &DownloadModel::downloadProgress);
    m_model->removeDownload(8);
    // Removing the last row sends the final figures at once instead of leaving them to the timer.
    QCOMPARE(progress.size(), 1);
    QVERIFY(!m_model->isRateTimerRunning());
    // The rate timer has stopped by the time the removal returns; the progress timer may take
    // longer, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isProgressTimerRunning(), 5000);
    m_model->removeDownload(8);
    // Neither the progress timer running out nor removing an id that is gone may send anything
    // more.
    QCOMPARE(progress.size(), 1);
}

QTEST_GUILESS_MAIN(TestDownloadModel)
#include "tst_downloadmodel.moc"
