// The backup engine's hooks of the interface models: what each manager
// tells reaches the model that shows it, and only a manager of its type.
#include "backup/backupmodellinks.h"
#include "backup/mountpointmodel.h"
#include "downloadmodel.h"
#include "downloadqueuemodel.h"
#include "errormanager/uploaderrormanager.h"
#include "folders/mountpointmanager.h"
#include "folders/mountpointworker.h"
#include "jobs/jobmanager.h"
#include "manager/downloadmanager.h"
#include "uploaderrormodel.h"

#include <QTemporaryDir>
#include <QtTest>

// Each test makes a real model and manager, links them through backupModelLinks() and emits the
// manager's signals by hand, so the manager need not do real work. The checks follow each emit
// with no event loop in between, so the links have to deliver at once.
class tst_BackupModelLinks : public QObject
{
    Q_OBJECT

private slots:
    void absentModelsHaveNoHook();
    void uploadErrorsShowTheirManager();
    void foldersShowTheirManager();
    void downloadsShowTheirManager();
    void restoreJobsShowTheirManager();

private:
    // Working directory shared by the managers of the tests; it is removed with its contents when
    // the test object is destroyed.
    QTemporaryDir m_dir;
};

void tst_BackupModelLinks::absentModelsHaveNoHook()
{
    UploadErrorModel errors;
    // The arguments are, in order, the models for folders, upload errors, downloads and restore
    // jobs. A null model leaves its hook empty, which the checks below see by testing the hook as
    // a bool.
    const BackupModels links = backupModelLinks(nullptr, &errors, nullptr, nullptr);
    QVERIFY(links.uploadErrors);
    QVERIFY(!links.folders);
    QVERIFY(!links.downloads);
    QVERIFY(!links.restoreJobs);
}

void tst_BackupModelLinks::uploadErrorsShowTheirManager()
{
    UploadErrorModel model;
    UploadErrorManager manager;
    Jobmanager other(m_dir.path());
    const BackupModels links = backupModelLinks(nullptr, &model, nullptr, nullptr);
    // A hook also accepts a manager of another type and must ignore it, so it gets the wrong one
    // first and the right one after.
    links.uploadErrors(&other);
    links.uploadErrors(&manager);

    UploadErrorManager::UploadError failure;
    failure.id = 7;
    failure.path = QStringLiteral("/home/a/b.txt");
    failure.error = Error(Error::ConnectionError, QString());
    emit manager.addedError(failure);
    QCOMPARE(model.rowCount(), 1);
    failure.attempts = 3;
    // Id 7 ties the signals to one row: the update changes its attempts to 3, and clearing the id
    // takes the row away.
    emit manager.updatedError(failure);
    QCOMPARE(model.rowAt(0)->attempts, 3);
    emit manager.serviceReachable(false);
    QVERIFY(!model.serviceReachable());
    emit manager.clearedError(7);
    QCOMPARE(model.rowCount(), 0);
}

void tst_BackupModelLinks::foldersShowTheirManager()
{
    MountpointModel model;
    MountpointManager manager(m_dir.filePath(QStringLiteral("mm.db")), QStringLiteral("PC1"),
        QStringLiteral("alice"), new MountpointWorker);
    backupModelLinks(&model, nullptr, nullptr, nullptr).folders(&manager);

    Mountpoint folder(
        QStringLiteral("Papers"), m_dir.filePath(QStringLiteral("Papers")), Mountpoint::BackupFolder);
    folder.id = 4;
    emit manager.added(folder, Error());
    QCOMPARE(model.localPaths(), QStringList { folder.path });
    emit manager.deleted(folder, Error());
    QVERIFY(model.localPaths().isEmpty());
    // The list alone has to bring back the folder that deleted() took away, without an added()
    // before it.
    emit manager.list({ folder });
    QCOMPARE(model.localPaths(), QStringList { folder.path });
}

void tst_BackupModelLinks::downloadsShowTheirManager()
{
    DownloadModel model;
    Downloadmanager manager(2, 0, m_dir.path());
    Jobmanager other(m_dir.path());
    const BackupModels links = backupModelLinks(nullptr, nullptr, &model, nullptr);
    links.downloads(&other);
    links.downloads(&manager);

    DownloadRow row;
    row.id = 5;
    row.size = 100;
    row.name = QStringLiteral("b.txt");
    emit manager.added(row);
    QCOMPARE(model.rowCount(), 1);
    // 50 of 100 gives 0.5. The signal names the download by id 5, while the model is asked by row
    // 0.
    emit manager.progress(5, 50, 100);
    QCOMPARE(model.progressAt(0), 0.5);
    emit manager.removed(5);
    QCOMPARE(model.rowCount(), 0);
}

void tst_BackupModelLinks::restoreJobsShowTheirManager()
{
    DownloadQueueModel model;
    Jobmanager manager(m_dir.path());
    Downloadmanager other(2, 0, m_dir.path());
    const BackupModels links = backupModelLinks(nullptr, nullptr, nullptr, &model);
    links.restoreJobs(&other);
    links.restoreJobs(&manager);

    DownloadJobDescription job;
    job.name = QStringLiteral("job1");
    // The signals and isComplete() know the queue by id 9, queueAt() by its row.
    emit manager.started_download_queue(9, job, CountPair());
    QCOMPARE(model.rowCount(), 1);
    emit manager.retrying_download_queue(9, QStringLiteral("refused"));
    QCOMPARE(model.queueAt(0)->retrying, QStringLiteral("refused"));
    emit manager.completed_download_queue(9);
    QVERIFY(model.isComplete(9));
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BackupModelLinks)
#include "tst_backupmodellinks.moc"
