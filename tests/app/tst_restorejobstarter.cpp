// The restore page's downloads become restore jobs; when a job cannot start,
// the page is told why instead of being left to claim success.
#include "jobs/downloadjobdescription.h"
#include "jobs/jobmanager.h"
#include "restore/restorejobstarter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestRestoreJobStarter : public QObject
{
    Q_OBJECT

private slots:
    void jobThatCannotStartSaysWhy_data();
    void jobThatCannotStartSaysWhy();
};

void TestRestoreJobStarter::jobThatCannotStartSaysWhy_data()
{
    QTest::addColumn<bool>("jobManagerRunning");
    // No job manager yet: nothing is written that nobody would run.
    QTest::newRow("no job manager") << false;
    // The jobs folder is a file: the job's database cannot be written.
    QTest::newRow("database not written") << true;
}

void TestRestoreJobStarter::jobThatCannotStartSaysWhy()
{
    QFETCH(bool, jobManagerRunning);
    QTemporaryDir data;
    QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("db"))));
    QFile blocker(data.filePath(QStringLiteral("db/jobs")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTemporaryDir jobs;
    Jobmanager manager(jobs.path());
    RestoreJobStarter starter(
        [&]() { return jobManagerRunning ? &manager : nullptr; }, QStringLiteral("alice"), data.path());
    QSignalSpy queued(&starter, &RestoreJobStarter::jobQueued);

    RevisionDownload request;
    request.remotePath = QStringLiteral("alice/Laptop/Documents/Welcome.txt");
    request.name = QStringLiteral("Welcome.txt");
    request.revision = 1;
    request.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    request.size = 24;
    request.targetFolder = data.filePath(QStringLiteral("Restored"));
    QStringList answers;
    starter.downloadRevision(request, [&answers](const QString &error) { answers << error; });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QVERIFY(!answers.first().isEmpty());
    QCOMPARE(queued.count(), 0);
}

QTEST_GUILESS_MAIN(TestRestoreJobStarter)
#include "tst_restorejobstarter.moc"
