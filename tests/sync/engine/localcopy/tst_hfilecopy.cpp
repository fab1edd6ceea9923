/*
 * Checks that a file copy goes through a temporary path and reaches its destination only when size
 * and checksum fit, and tries the helpers for folder listing, marker names and folder icons. A job
 * carries source, destination, modification time, size, MD5 and temporary path; HFileCopy is given
 * its address, so the job has to live until copy() returns. The copy tests then judge by the files
 * on disk as well as by the result. The icon test goes through a shared shell recorder, whose
 * settings it puts back.
 */
#include "localcopy/folderdecoration.h"
#include "localcopy/hfilecopy.h"
#include "shellhelpers.h"
#include "temptree.h"
#include "threadcheck.h"

#include <QCryptographicHash>
#include <QRunnable>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

using HSync::CopyFileInstance;
using HSync::HFileCopy;

class TestHFileCopy : public QObject
{
    Q_OBJECT

    static QString md5(const QByteArray &data)
    {
        // toHex() writes lower-case digits, so the upper-case row shows that the digest is
        // compared without regard to case.
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }

private slots:
    void copies_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("upperCase");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("several blocks, upper-case digest") << QByteArray(200000, 'q') << true;
    }
    void copies()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, upperCase);
        TempTree tree;
        const QString source = tree.write(QStringLiteral("src.bin"), content);
        const QString checksum = upperCase ? md5(content).toUpper() : md5(content);
        // The times are whole seconds since the epoch: 1600000000 given here must be read back
        // from the finished file.
        CopyFileInstance job(source, tree.path(QStringLiteral("dst.bin")), 1600000000, content.size(),
            checksum, tree.path(QStringLiteral("dst.bin.tmp")));
        QVERIFY(HFileCopy(&job).copy().success);
        QCOMPARE(tree.read(QStringLiteral("dst.bin")), content);
        QVERIFY(!QFileInfo::exists(job.temporaryPath));
        QCOMPARE(QFileInfo(job.destination).lastModified().toSecsSinceEpoch(), qint64(1600000000));
        QCOMPARE(job.describe(), QStringLiteral("Copy %1 >> %2").arg(source, job.destination));
    }

    void badCopiesNeverReachTheDestination_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("checksum");
        // The source holds the five bytes data!, while this row claims four bytes and the digest
        // of data. Copying just the first four bytes would satisfy both, so the copy has to notice
        // that the source is longer. The next row has the right size and only a wrong digest.
        QTest::newRow("size differs") << qint64(4) << md5("data");
        QTest::newRow("checksum differs") << qint64(5) << md5("other");
    }
    void badCopiesNeverReachTheDestination()
    {
        QFETCH(qint64, size);
        QFETCH(QString, checksum);
        TempTree tree;
        CopyFileInstance job(tree.write(QStringLiteral("s"), "data!"), tree.path(QStringLiteral("d")), 0,
            size, checksum, tree.path(QStringLiteral("d.tmp")));
        QVERIFY(!HFileCopy(&job).copy().success);
        QVERIFY(!QFileInfo::exists(job.destination));
        QVERIFY(!QFileInfo::exists(job.temporaryPath));
    }

    // /dev/full can be opened, but writing to it fails as if the disk were full. As it stands in
    // for the temporary file, clearing up after the failure must not delete the device node.
    void shortWriteFailsAndLeavesTheDeviceAlone()
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        TempTree tree;
        const QByteArray content(100000, 'z');
        CopyFileInstance job(tree.write(QStringLiteral("s"), content), tree.path(QStringLiteral("d")), 0,
            content.size(), md5(content), QStringLiteral("/dev/full"));
        QVERIFY(!HFileCopy(&job).copy().success);
        QVERIFY(!QFileInfo::exists(job.destination));
        QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
    }

    void failures()
    {
        TempTree tree;
        // A null job is answered with a failed result.
        QVERIFY(!HFileCopy(nullptr).copy().success);
        // Size 0 and the digest of no data would fit an empty file, so only the missing source can
        // make this fail.
        CopyFileInstance missing(tree.path(QStringLiteral("none")), tree.path(QStringLiteral("d")), 0, 0,
            md5({}), tree.path(QStringLiteral("t")));
        QVERIFY(!HFileCopy(&missing).copy().success);
        QVERIFY(!QFileInfo::exists(missing.temporaryPath));
        // The folder no/such does not exist, so the temporary file cannot be created. The source s
        // written here is used again by the last case below.
        CopyFileInstance badTemp(tree.write(QStringLiteral("s"), "x"), tree.path(QStringLiteral("d")), 0, 1,
            md5("x"), tree.path(QStringLiteral("no/such/t")));
        QVERIFY(!HFileCopy(&badTemp).copy().success);
        // An existing destination is never replaced.
        tree.write(QStringLiteral("taken"), "theirs");
        CopyFileInstance taken(tree.path(QStringLiteral("s")), tree.path(QStringLiteral("taken")), 0, 1,
            md5("x"), tree.path(QStringLiteral("taken.tmp")));
        QVERIFY(!HFileCopy(&taken).copy().success);
        QCOMPARE(tree.read(QStringLiteral("taken")), QByteArray("theirs"));
    }

    void onThePool()
    {
        TempTree tree;
        QList<CopyFileInstance> jobs;
        for (int i = 0; i < 8; ++i) {
            // Job i gets its digit repeated 1000 * i times: job 0 is empty and job 7 has 7000
            // bytes, so results mixed up between jobs would not fit.
            const QByteArray content = QByteArray::number(i).repeated(1000 * i);
            jobs.append(CopyFileInstance(tree.write(QStringLiteral("s%1").arg(i), content),
                tree.path(QStringLiteral("d%1").arg(i)), 0, content.size(), md5(content),
                tree.path(QStringLiteral("t%1").arg(i))));
        }
        // Each copy on a pool thread; the results come back through a
        // semaphore, which the thread checker sees, unlike QtConcurrent's locks.
        class Copy : public QRunnable
        {
        public:
            // The job is copied, but the result and the semaphore are only pointed to and must
            // outlive run().
            Copy(const CopyFileInstance &job, HSync::CopyResult *result, QSemaphore *done)
                : m_job(job)
                , m_result(result)
                , m_done(done)
            {
            }
            void run() override
            {
                // The pool's queue is Qt's own, unseen by the thread checker.
                threadcheck::takeOver(this);
                *m_result = HFileCopy(&m_job).copy();
                // Released only after the result is written, so whoever acquires it sees the
                // finished value.
                m_done->release();
            }

        private:
            CopyFileInstance m_job;
            HSync::CopyResult *m_result;
            QSemaphore *m_done;
        };
        // Sized before the tasks start and not resized later, so each pointer into it stays valid
        // and each task writes its own element.
        QVector<HSync::CopyResult> results(jobs.size());
        QSemaphore done;
        for (int i = 0; i < jobs.size(); ++i) {
            auto *copy = new Copy(jobs.at(i), &results[i], &done);
            // Has to come before start(), since a pool thread may run the task at once. The pool
            // deletes the task after running it.
            threadcheck::handOver(copy);
            QThreadPool::globalInstance()->start(copy);
        }
        // Taking eight permits needs all eight tasks to finish. If that takes over a minute, the
        // pool is still waited for before the check can leave the function, because the tasks
        // point at its local variables.
        const bool finished = done.tryAcquire(jobs.size(), 60000);
        if (!finished)
            QThreadPool::globalInstance()->waitForDone();
        QVERIFY(finished);
        for (const HSync::CopyResult &result : qAsConst(results))
            QVERIFY(result.success);
    }

    // Both tests look at the end of the path and respect letter case: b.harvobox and mydesktop.ini
    // count, .HarvoBox and Desktop.ini do not.
    void nameTests()
    {
        QVERIFY(HSync::isMarkerFile(QStringLiteral("/r/.harvobox")));
        QVERIFY(HSync::isMarkerFile(QStringLiteral("/r/b.harvobox")));
        QVERIFY(!HSync::isMarkerFile(QStringLiteral("/r/.HarvoBox")));
        QVERIFY(HSync::isDesktopIni(QStringLiteral("/r/mydesktop.ini")));
        QVERIFY(!HSync::isDesktopIni(QStringLiteral("/r/Desktop.ini")));
    }

    void subfolders()
    {
        TempTree tree;
        QStringList folders;
        QStringList files;
        tree.mkdir(QStringLiteral("empty"));
        QVERIFY(HSync::allSubfolders(QDir(tree.path(QStringLiteral("empty"))), &folders, &files));
        QVERIFY(folders.isEmpty() && files.isEmpty());
        tree.write(QStringLiteral("a/b/.hidden"));
        tree.write(QStringLiteral("a/f"));
        QVERIFY(QFile::link(tree.path(QStringLiteral("a/f")), tree.path(QStringLiteral("a/link"))));
        // The lists are still empty from the call above. The listing goes down into subfolders,
        // includes hidden files and leaves out the symbolic link.
        QVERIFY(HSync::allSubfolders(QDir(tree.path(QStringLiteral("a"))), &folders, &files));
        QCOMPARE(folders, QStringList { tree.path(QStringLiteral("a/b")) });
        // The order of a directory listing is not fixed, so the files are sorted before they are
        // compared.
        files.sort();
        QCOMPARE(files,
            QStringList({ tree.path(QStringLiteral("a/b/.hidden")), tree.path(QStringLiteral("a/f")) }));
    }

    void decoration()
    {
        // The shared-folder icon ships beside the program.
        const QString shipped = QCoreApplication::applicationDirPath() + QStringLiteral("/iconshared.ico");
        QFile icon(shipped);
        // An icon that is already there is left as it is; a three-byte substitute is written only
        // when none exists.
        QVERIFY(icon.exists() || (icon.open(QIODevice::WriteOnly) && icon.write("ico") == 3));
        icon.close();
        TempTree tree;
        auto &shell = platform::ShellRecorder::instance();
        shell.clear();
        tree.mkdir(QStringLiteral("Links"));
        tree.mkdir(QStringLiteral("Sync"));
        // Points the links folder into the temporary tree, so the shortcut is made there. The last
        // line of the test takes the setting back.
        shell.setLinksFolder(tree.path(QStringLiteral("Links")));
        HSync::decorateSyncFolder(tree.path(QStringLiteral("Sync")));
        const QFileInfo shortcut(tree.path(QStringLiteral("Links/Harvobox.lnk")));
        QVERIFY(shortcut.isSymLink());
        QCOMPARE(shortcut.symLinkTarget(), tree.path(QStringLiteral("Sync")));
        QCOMPARE(shell.calls().size(), 1);
        QCOMPARE(shell.calls().first().function, QStringLiteral("setFolderIconFile"));
        // The folder reaches the shell call with backslashes, in the Windows form of a path.
        QVERIFY(shell.calls().first().arguments.at(0).contains(QLatin1Char('\\')));
        QVERIFY(shell.calls().first().arguments.at(1).endsWith(QLatin1String("/icon.ico")));

        // Without desktop.ini there is nothing to unset and no shell call.
        shell.clear();
        QVERIFY(!HSync::unsetFolderIcon(tree.path(QStringLiteral("Sync"))));
        QVERIFY(shell.calls().isEmpty());
        tree.write(QStringLiteral("Sync/desktop.ini"), "[.ShellClassInfo]");
        QVERIFY(HSync::unsetFolderIcon(tree.path(QStringLiteral("Sync"))));
        QVERIFY(!QFileInfo::exists(tree.path(QStringLiteral("Sync/desktop.ini"))));
        // The recorder was cleared above, so this one call belongs to the successful unset alone.
        QCOMPARE(shell.calls().size(), 1);

        // A refused shell request must come back as false. The recorder is shared, so requests are
        // set to succeed again right after.
        shell.setIconRequestsSucceed(false);
        QVERIFY(!HSync::setFolderIcon(tree.path(QStringLiteral("Sync")), QStringLiteral("x.ico")));
        shell.setIconRequestsSucceed(true);
        QVERIFY(HSync::resetSharedFolderIcon(tree.path(QStringLiteral("Sync"))));
        shell.setLinksFolder(QString());
    }
};

QTEST_GUILESS_MAIN(TestHFileCopy)
#include "tst_hfilecopy.moc"
