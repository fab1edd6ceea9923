/*
 * Feeds UploadErrorModel with added, updated and cleared upload errors and checks its cells, its
 * counts by error code and the signals it sends. The id names an error for as long as it lives: a
 * repeated add makes no second row, an update changes the existing row, and a clear takes it away.
 * The first test sends these reports from another thread and waits for their effect; the other two
 * call the model directly.
 */
#include "producerthread.h"
#include "uploaderrormodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

class ErrorReports : public QObject
{
    Q_OBJECT
signals:
    void addedError(UploadErrorManager::UploadError err);
    void updatedError(UploadErrorManager::UploadError err);
    void clearedError(int id);
};

namespace {

// Text and path are made from the id, so a cell tells which error it came from: id 7 gives "failed
// 7" and "f7.txt".
UploadErrorManager::UploadError failure(int id, Error::ErrorType code, int attempts = 1)
{
    UploadErrorManager::UploadError err;
    err.id = id;
    err.error = Error(code, QStringLiteral("failed %1").arg(id));
    err.mountpoint = 2;
    err.path = QStringLiteral("/home/u/Docs/f%1.txt").arg(id);
    err.attempts = attempts;
    return err;
}

} // namespace

class TestUploadErrorModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void errorsArriveFromTheManagerThread();
    void countsByCodeFollowTheRows();
    void retryAllAsksForEveryFolder();

private:
    UploadErrorModel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
};

void TestUploadErrorModel::init()
{
    m_model = new UploadErrorModel;
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestUploadErrorModel::cleanup()
{
    // The tester is deleted while the model it watches still exists.
    delete m_tester;
    delete m_model;
}

void TestUploadErrorModel::errorsArriveFromTheManagerThread()
{
    ErrorReports reports;
    connect(&reports, &ErrorReports::addedError, m_model, &UploadErrorModel::addErrorUpload);
    connect(&reports, &ErrorReports::updatedError, m_model, &UploadErrorModel::updateErrorUpload);
    connect(&reports, &ErrorReports::clearedError, m_model, &UploadErrorModel::removeErrorUpload);
    QSignalSpy updated(m_model, &UploadErrorModel::errors_updated);
    ProducerThread producer;
    ErrorReports *r = &reports;
    producer.post([r] {
        emit r->addedError(failure(1, Error::CapacityError));
        emit r->addedError(failure(1, Error::CapacityError));
        emit r->addedError(failure(2, Error::ConnectionError));
        emit r->updatedError(failure(2, Error::ConnectionError, 4));
    });
    // The update is emitted last, so once its 4 attempts show in the second row, the three adds
    // before it have been handled too.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->data(m_model->index(1, 3)).toInt(), 4, 5000);
    // Four reports give two signals. The repeated id 1 and the update leave the number of rows as
    // it was; the last signal carries 2, the rows now present.
    QCOMPARE(updated.size(), 2);
    QCOMPARE(updated.last().at(0).toInt(), 2);
    QCOMPARE(m_model->data(m_model->index(0, 2)).toString(), QStringLiteral("f1.txt"));
    QCOMPARE(m_model->data(m_model->index(0, 4)).toString(), QStringLiteral("failed 1"));
    QCOMPARE(m_model->data(m_model->index(0, 0), Qt::ToolTipRole).toString(),
        QStringLiteral("/home/u/Docs/f1.txt"));
    producer.post([r] {
        emit r->clearedError(1);
        // No row has id 42, so this is expected to emit nothing and the signal count ends at
        // three.
        emit r->clearedError(42);
    });
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 3, 5000);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Attempts"));
}

void TestUploadErrorModel::countsByCodeFollowTheRows()
{
    QCOMPARE(m_model->errorCount(Error::CapacityError), 0);
    m_model->addErrorUpload(failure(1, Error::CapacityError));
    QCOMPARE(m_model->errorCount(Error::CapacityError), 1);
    // An update that changes the code moves the row between the counts.
    m_model->updateErrorUpload(failure(1, Error::ConnectionError, 2));
    QCOMPARE(m_model->errorCount(Error::CapacityError), 0);
    QCOMPARE(m_model->errorCount(Error::ConnectionError), 1);
    m_model->removeErrorUpload(1);
    QCOMPARE(m_model->errorCount(Error::ConnectionError), 0);
    // A code that no row has, even a negative one, is answered with 0.
    QCOMPARE(m_model->errorCount(-3), 0);
}

// One signal with -1 covers all folders, in place of one signal for each mount point. It is sent
// although the model has no rows.
void TestUploadErrorModel::retryAllAsksForEveryFolder()
{
    QSignalSpy retry(m_model, &UploadErrorModel::retryPlease);
    m_model->retryAll();
    QCOMPARE(retry.size(), 1);
    QCOMPARE(retry.at(0).at(0).toInt(), -1);
}

QTEST_GUILESS_MAIN(TestUploadErrorModel)
#include "tst_uploaderrormodel.moc"
