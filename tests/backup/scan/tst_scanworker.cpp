#include "ownmountnamespace.h"
#include "scan/scanmanagerworker.h"
#include "scanfakes.h"
#include "temptree.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "filetimes.h"
#include "folderwatcher.h"
#include "inotifywatcher.h"
#include "logger.h"
#include "logging.h"
#include "scan/scanmanagerworker.h"
#include "scanfakes.h"
#include "temptree.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <sys/inotify.h>

namespace {

const QString &g_mountRefusal = testmounts::ownNamespace.refusal;

// Mounts for one test, undone (lazily, innermost first) when it ends, before
// its folders are removed.
class Mounts
{
public:
    ~Mounts()
    {
        while (!m_points.isEmpty())
            ::umount2(QFile::encodeName(m_points.takeLast()).constData(), MNT_DETACH);
    }
    // An empty text, or why it failed.
    QString tmpfs(const QString &at)
    {
        return track(at, ::mount("harvo-test", encoded(at), "tmpfs", 0, "size=4m"));
    }
    QString bind(const QString &from, const QString &at)
    {
        return track(at, ::mount(encoded(from), encoded(at), nullptr, MS_BIND, nullptr));
    }
    bool unmount(const QString &at)
    {
        if (::umount2(QFile::encodeName(at).constData(), 0) != 0)
            return false;
        m_points.removeAt(m_points.lastIndexOf(at));
        return true;
    }

private:
    const char *encoded(const QString &path)
    {
        m_encoded.append(QFile::encodeName(path));
        return m_encoded.last().constData();
    }
    QString track(const QString &at, int result)
    {
        if (result != 0)
            return QStringLiteral("mounting at %1 refused (errno %2)").arg(at).arg(errno);
        m_points.append(at);
        return QString();
    }
    QStringList m_points;
    QList<QByteArray> m_encoded;
};

#define MOUNT_OR_SKIP(call)                                                                                  \
    do {                                                                                                     \
        if (!g_mountRefusal.isEmpty())                                                                       \
            QSKIP(qPrintable(g_mountRefusal));                                                               \
        const QString refusal = (call);                                                                      \
        if (!refusal.isEmpty())                                                                              \
            QSKIP(qPrintable(refusal));                                                                      \
    } while (false)

} // namespace

// Lives in the test's thread, so that spies read what arrived there: the
// worker emits on its own thread.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void pathQueried(const QString &path, int state);
    void found(int mountpointId, ScanMessageFindingList findings);
    void done(int mountpointId, int result, int type);
    void unavailable(int mountpointId);
    void ignoredRequest(int mountpointId, int folderId);
    void mountpointStatus(int mountpointId, ScanCounts::Counts counts, int reason);
};

// A worker over a temporary tree with a recording uploader and an injected watcher.
class ScanWorkerHarness
{
public:
    // With systemWatcher the worker makes the system's watcher, as the client does.
    explicit ScanWorkerHarness(int watchError = 0, bool systemWatcher = false,
        int uploadsAhead = ScanWorkerOptions().uploadsAhead, bool checkCommitted = false,
        bool lowPriority = false)
        : m_dbPath(m_tree.root() + QStringLiteral("/db/sm.db"))
    {
        m_tree.mkdir(QStringLiteral("db"));
        m_tree.mkdir(QStringLiteral("Docs"));
        ScanWorkerOptions options;
        options.watchDelayMs = 0;
        options.watchCheckMs = 10;
        options.rootWaitMs = 50;
        options.rootWaitAttempts = 2;
        options.unwatchedScanMs = 300;
        options.detachedCheckMs = 50;
        options.uploadsAhead = uploadsAhead;
        options.confirmedReportMs = 20;
        // At its lowest priority the worker would get a core only now and
        // then on a busy machine, and every deadline here would measure the load.
        options.lowPriority = lowPriority;
        worker = std::make_unique<ScanManagerWorker>(
            false, m_dbPath,
            [this, checkCommitted] {
                auto made = std::make_unique<RecordingUploader>(checkCommitted ? m_dbPath : QString());
                uploader = made.get();
                return made;
            },
            systemWatcher ? ScanManagerWorker::WatcherFactory() : [this, watchError] {
                auto made = std::make_unique<FakeWatcher>();
                made->addError = watchError;
                watcher = made.get();
                return made;
            },
            options);
        worker->setTickInterval(20);
        ScanManagerWorker *w = worker.get();
        QObject::connect(
            w, &ScanManagerWorker::pathQueried, &relay, &Relay::pathQueried, Qt::QueuedConnection);
        QObject::connect(w, &ScanManagerWorker::found, &relay, &Relay::found, Qt::QueuedConnection);
        QObject::connect(w, &ScanManagerWorker::done, &relay, &Relay::done, Qt::QueuedConnection);
        QObject::connect(
            w, &ScanManagerWorker::unavailable, &relay, &Relay::unavailable, Qt::QueuedConnection);
        QObject::connect(
            w, &ScanManagerWorker::ignoredRequest, &relay, &Relay::ignoredRequest, Qt::QueuedConnection);
        QObject::connect(
            w, &ScanManagerWorker::mountpointStatus, &relay, &Relay::mountpointStatus, Qt::QueuedConnection);
        worker->start();
    }

    ~ScanWorkerHarness()
    {
        worker->stop(true);
        worker.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("harness"));
    }

    ScanMountpoint mountpoint(const QString &folder = QStringLiteral("Docs"), int id = 1) const
    {
        ScanMountpoint mp;
        mp.id = id;
        mp.name = folder;
        mp.path = m_tree.path(folder);
        mp.device = QStringLiteral("Laptop");
        return mp;
    }

    const TempTree &tree() const { return m_tree; }
    QString path(const QString &relative) const { return m_tree.path(relative); }

    // A value of sm.db, read through a connection of the test's own.
    QVariant value(const QString &sql)
    {
        QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("harness"))
            ? QSqlDatabase::database(QStringLiteral("harness"))
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("harness"));
        if (!db.isOpen()) {
            db.setDatabaseName(m_dbPath);
            db.open();
        }
        QSqlQuery query(db);
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }
    int fileState(const QString &relative)
    {
        const QVariant v
            = value(QStringLiteral("SELECT state FROM files WHERE path='%1'").arg(path(relative)));
        return v.isValid() ? v.toInt() : -1;
    }
    int folderState(const QString &relative)
    {
        const QVariant v
            = value(QStringLiteral("SELECT state FROM folders WHERE path='%1'").arg(path(relative)));
        return v.isValid() ? v.toInt() : -1;
    }
    int fileId(const QString &relative)
    {
        const QVariant v = value(QStringLiteral("SELECT id FROM files WHERE path='%1'").arg(path(relative)));
        return v.isValid() ? v.toInt() : -1;
    }

    // Finishes every upload waiting in the recorder; those whose path ends in
    // failing fail. The reports reach the worker together, in one event of its
    // thread: sent one by one, the scan could go on between two of them, hold
    // the uploader at its bound again, and then rightly wait for uploads the
    // test leaves running.
    int finishUploads(const QString &failing = QString())
    {
        const auto requests = uploader.load()->takeRequests();
        std::vector<ScanUploadResult> results;
        for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
            ScanUploadResult result;
            result.upload = it.key();
            if (!failing.isEmpty() && it->path.endsWith(failing))
                result.error = Error(Error::Timeout, QStringLiteral("timed out"));
            result.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
            QFileInfo info(it->path);
            if (!info.exists())
                info = QFileInfo(it->path.normalized(QString::NormalizationForm_D));
            result.size = info.size();
            result.modified = uint(info.lastModified().toSecsSinceEpoch());
            const QVariant created
                = value(QStringLiteral("SELECT created FROM files WHERE id=%1").arg(it->fileId));
            result.created = created.toUInt();
            results.push_back(result);
        }
        RecordingUploader *recorder = uploader.load();
        QMetaObject::invokeMethod(
            recorder,
            [recorder, results] {
                for (const ScanUploadResult &result : results)
                    emit recorder->finished(result);
            },
            Qt::QueuedConnection);
        return requests.size();
    }

    Relay relay;
    std::unique_ptr<ScanManagerWorker> worker;
    std::atomic<RecordingUploader *> uploader { nullptr };
    std::atomic<FakeWatcher *> watcher { nullptr };

private:
    TempTree m_tree;
    QString m_dbPath;
};

using Action = ScanManagerMessage::Action;

namespace {

QStringList findingTexts(const QSignalSpy &spy, const QString &root)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy) {
        const auto list = args.at(1).value<ScanMessageFindingList>();
        if (!list)
            continue;
        for (const auto &f : *list)
            texts << QStringLiteral("%1:%2:%3").arg(f->type).arg(f->action).arg(f->path.mid(root.size()));
    }
    return texts;
}

bool sawDone(const QSignalSpy &spy, int type, int result = ScanManagerWorker::Finished)
{
    for (const QList<QVariant> &args : spy) {
        if (args.at(1).toInt() == result && args.at(2).toInt() == type)
            return true;
    }
    return false;
}

QStringList uploadPaths(const QMap<qint32, ScanUploadRequest> &requests, const QString &root)
{
    QStringList paths;
    for (const ScanUploadRequest &r : requests)
        paths << r.path.mid(root.size());
    paths.sort();
    return paths;
}

} // namespace

class tst_ScanWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void workerThreadYields_data();
    void workerThreadYields();
    void firstScanUploadsAndRecords();
    void failedUploadLeavesItsFolderIncomplete();
    void confirmedCountsAreWhatTheServiceHolds();
    void scanWaitsForTheUploader_data();
    void scanWaitsForTheUploader();
    void uploadsFindTheirRowsCommitted();
    void watcherEventScansItsFolder();
    void deletedFileIsRemovedAfterTheService();
    void fileReplacedByFolder();
    void unreadableSubfolderIsKept();
    void rootUnderSymlinkAndNfdNames();
    void twoNamesOfOneFormCUploadTheKeptFile();
    void emptyRootIsGivenTimeToAppear_data();
    void emptyRootIsGivenTimeToAppear();
    void vanishedMountKeepsItsFiles();
    void driveAttachedAfterTheFirstScan();
    void mountOverARecordedFolderKeepsItsFiles();
    void newEmptyDriveAtTheMountKeepsItsFiles();
    void watchLimitFallsBackToPeriodicScans();
    void systemWatcherAtTheWatchLimit_data();
    void systemWatcherAtTheWatchLimit();
    void overflowScansInFull();
    void undecodableNamesAreCountedNotBackedUp();
    void excludesStayWithTheirFolder();
    void unloadAbortsAndRefuses();
    void pathQueries();
    void hiddenFilesFollowTheSetting();
};

void tst_ScanWorker::initTestCase()
{
    ScanManagerWorker::registerMetaTypes();
}

namespace {

// The scheduling policy and nice value of the process's thread of that name,
// "none" while there is none.
QString priorityOfThread(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            const int policy = ::sched_getscheduler(tid.toInt());
            return QStringLiteral("%1 %2")
                .arg(policy == SCHED_OTHER ? QStringLiteral("normal") : QString::number(policy))
                .arg(::getpriority(PRIO_PROCESS, id_t(tid.toInt())));
        }
    }
    return QStringLiteral("none");
}

} // namespace

void tst_ScanWorker::workerThreadYields_data()
{
    QTest::addColumn<bool>("low");
    QTest::addColumn<QString>("priority");
    QTest::newRow("as the client runs it") << true << QStringLiteral("normal 19");
    QTest::newRow("as the tests run it") << false << QStringLiteral("normal 0");
}

// Scanning yields to other work, in the normal class (the idle one would give
// it no core, and no stop, while the machine is busy); the tests run it at
// the normal priority, so that their deadlines do not depend on the load.
void tst_ScanWorker::workerThreadYields()
{
    QFETCH(bool, low);
    QFETCH(QString, priority);
    ScanWorkerHarness h(0, false, ScanWorkerOptions().uploadsAhead, false, low);
    // The thread is named after its class, cut to the kernel's 15 bytes.
    const QByteArray name = QByteArray(ScanManagerWorker::staticMetaObject.className()).left(15);
    QTRY_COMPARE_WITH_TIMEOUT(priorityOfThread(name), priority, 10000);
}

// Loads Docs with a.txt, sub/b.txt and sub/deep/c.txt and waits for the first full scan.
#define FIRST_SCAN(h, spyDone, spyFound)                                                                     \
    h.tree().write(QStringLiteral("Docs/a.txt"), "a");                                                       \
    h.tree().write(QStringLiteral("Docs/sub/b.txt"), "bb");                                                  \
    h.tree().write(QStringLiteral("Docs/sub/deep/c.txt"), "ccc");                                            \
    QSignalSpy spyDone(&h.relay, &Relay::done);                                                              \
    QSignalSpy spyFound(&h.relay, &Relay::found);                                                            \
    h.worker->loadMountpoint(h.mountpoint());                                                                \
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(spyDone, ScanManagerWorker::FullScan), 10000);                          \
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 3, 10000)

void tst_ScanWorker::firstScanUploadsAndRecords()
{
    ScanWorkerHarness h;
    QVERIFY(mkfifo(QFile::encodeName(h.path("Docs/pipe")).constData(), 0600) == 0);
    QVERIFY(QFile::link(h.path("Docs/a.txt"), h.path("Docs/link.txt")));
    FIRST_SCAN(h, done, found);
    const auto requests = h.uploader.load()->takeRequests();
    // Neither the FIFO nor the link goes to the uploader.
    QCOMPARE(
        uploadPaths(requests, h.path("Docs")), QStringList({ "/a.txt", "/sub/b.txt", "/sub/deep/c.txt" }));
    const ScanUploadRequest first = requests.first();
    QCOMPARE(first.remoteRoot, QStringLiteral("/hfs/Laptop/Docs"));
    QCOMPARE(first.localRoot, h.path("Docs"));
    QCOMPARE(first.tag, 1);
    QCOMPARE(h.fileState("Docs/a.txt"), int(Action::Added));
    QCOMPARE(h.fileId("Docs/pipe"), -1);

    h.uploader.load()->putBack(requests);
    QCOMPARE(h.finishUploads(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/sub/deep/c.txt"), int(Action::Persisted), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub/deep"), int(Action::Persisted), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::Persisted), 10000);

    // A second scan of the unchanged tree uploads nothing.
    done.clear();
    h.worker->scanMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QCOMPARE(h.uploader.load()->pending(), 0);
}

void tst_ScanWorker::failedUploadLeavesItsFolderIncomplete()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    h.finishUploads(QStringLiteral("b.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/sub/b.txt"), int(Action::PersistedError), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub/deep"), int(Action::Persisted), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::PersistedError), 10000);
    // The next scan of that folder uploads the failed file again.
    h.watcher.load()->inject(platform::WatchEvent::Updated, h.path("Docs/sub/deep"));
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->takeRequests(), h.path("Docs")), QStringList({ "/sub/b.txt" }));
}

namespace {

// The last counts reported with the reason, as "files/bytes"; empty before any.
QString lastCounts(const QSignalSpy &spy, int reason)
{
    for (int i = spy.size() - 1; i >= 0; --i) {
        if (spy.at(i).at(2).toInt() != reason)
            continue;
        const auto counts = spy.at(i).at(1).value<ScanCounts::Counts>();
        return QStringLiteral("%1/%2").arg(counts.files).arg(counts.bytes);
    }
    return QString();
}

} // namespace

// Files seen and files the service holds are told apart: a file counts as
// backed up once its upload succeeded, and no longer once it is gone.
void tst_ScanWorker::confirmedCountsAreWhatTheServiceHolds()
{
    ScanWorkerHarness h;
    QSignalSpy status(&h.relay, &Relay::mountpointStatus);
    FIRST_SCAN(h, done, found);
    QTRY_COMPARE_WITH_TIMEOUT(lastCounts(status, ScanManagerMessage::NoReason), QStringLiteral("3/6"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        lastCounts(status, ScanManagerMessage::Confirmed), QStringLiteral("0/0"), 10000);

    h.finishUploads(QStringLiteral("b.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(
        lastCounts(status, ScanManagerMessage::Confirmed), QStringLiteral("2/4"), 10000);
    QCOMPARE(lastCounts(status, ScanManagerMessage::NoReason), QStringLiteral("3/6"));

    QVERIFY(QFile::remove(h.path("Docs/sub/deep/c.txt")));
    h.watcher.load()->inject(platform::WatchEvent::Deleted, h.path("Docs/sub/deep/c.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(
        lastCounts(status, ScanManagerMessage::Confirmed), QStringLiteral("1/1"), 10000);
}

void tst_ScanWorker::scanWaitsForTheUploader_data()
{
    QTest::addColumn<bool>("unload");
    QTest::newRow("uploads finish") << false;
    QTest::newRow("unloaded while it waits") << true;
}

// Five folders of three files, at most four held by the uploader: the scan
// lists two folders, waits until the uploader is down to two, and so on.
void tst_ScanWorker::scanWaitsForTheUploader()
{
    QFETCH(bool, unload);
    ScanWorkerHarness h(0, false, 4);
    for (int folder = 0; folder < 5; ++folder) {
        for (int file = 0; file < 3; ++file)
            h.tree().write(QStringLiteral("Docs/f%1/%2.txt").arg(folder).arg(file), "x");
    }
    QSignalSpy done(&h.relay, &Relay::done);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(h.uploader.load(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 6, 10000);
    QVERIFY(!sawDone(done, ScanManagerWorker::FullScan));
    if (unload) {
        h.worker->unloadMountpoint(h.mountpoint(), false);
        QTRY_VERIFY_WITH_TIMEOUT(
            sawDone(done, ScanManagerWorker::FullScan, ScanManagerWorker::Aborted), 10000);
        return;
    }
    QCOMPARE(h.finishUploads(), 6);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 6, 10000);
    QVERIFY(!sawDone(done, ScanManagerWorker::FullScan));
    QCOMPARE(h.finishUploads(), 6);
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QCOMPARE(h.finishUploads(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs"), int(Action::Persisted), 10000);
}

// A tree scan records many folders in one commit; the files it hands over
// still reach the uploader only after the rows they name are committed.
void tst_ScanWorker::uploadsFindTheirRowsCommitted()
{
    ScanWorkerHarness h(0, false, ScanWorkerOptions().uploadsAhead, true);
    for (int folder = 0; folder < 20; ++folder) {
        for (int file = 0; file < 5; ++file)
            h.tree().write(QStringLiteral("Docs/f%1/%2.txt").arg(folder).arg(file), "x");
    }
    QSignalSpy done(&h.relay, &Relay::done);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->committedChecks().first, 100, 10000);
    QCOMPARE(h.uploader.load()->committedChecks().second, QList<int>());
}

void tst_ScanWorker::watcherEventScansItsFolder()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::Persisted), 10000);
    h.tree().write(QStringLiteral("Docs/sub/new.txt"), "new");
    done.clear();
    h.watcher.load()->inject(platform::WatchEvent::Added, h.path("Docs/sub/new.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FolderScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->takeRequests(), h.path("Docs")), QStringList({ "/sub/new.txt" }));
    // An event of a watch the worker does not know changes nothing.
    platform::WatchEvent stray;
    stray.watch = 99;
    stray.type = platform::WatchEvent::Added;
    stray.path = h.path("Docs/a.txt");
    emit h.watcher.load()->changed(stray);
}

void tst_ScanWorker::deletedFileIsRemovedAfterTheService()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/sub/b.txt"), int(Action::Persisted), 10000);
    const int id = h.fileId("Docs/sub/b.txt");
    QVERIFY(QFile::remove(h.path("Docs/sub/b.txt")));
    found.clear();
    h.watcher.load()->inject(platform::WatchEvent::Deleted, h.path("Docs/sub/b.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(findingTexts(found, h.path("Docs")).contains("1:2:/sub/b.txt"), 10000);
    QCOMPARE(h.fileState("Docs/sub/b.txt"), int(Action::Removed));
    // The row goes once the service has removed the file.
    ScanResultRecord result;
    result.path = h.path("Docs/sub/b.txt");
    result.mountpoint = 1;
    result.id = id;
    result.parent
        = h.value(QStringLiteral("SELECT id FROM folders WHERE path='%1'").arg(h.path("Docs/sub"))).toInt();
    h.worker->addResults({ result });
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/sub/b.txt"), -1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::Persisted), 10000);
}

void tst_ScanWorker::fileReplacedByFolder()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/a.txt"), int(Action::Persisted), 10000);
    const int fileRow = h.fileId("Docs/a.txt");
    QVERIFY(QFile::remove(h.path("Docs/a.txt")));
    h.tree().write(QStringLiteral("Docs/a.txt/inside.txt"), "i");
    found.clear();
    h.watcher.load()->inject(platform::WatchEvent::Added, h.path("Docs/a.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(findingTexts(found, h.path("Docs")).contains("1:2:/a.txt"), 10000);
    // Nothing of the folder goes up before the file is gone from the service.
    QCOMPARE(h.folderState("Docs/a.txt"), -1);
    QCOMPARE(h.uploader.load()->pending(), 0);
    ScanResultRecord result;
    result.path = h.path("Docs/a.txt");
    result.mountpoint = 1;
    result.id = fileRow;
    h.worker->addResults({ result });
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->peek(), h.path("Docs")), QStringList({ "/a.txt/inside.txt" }));
    QCOMPARE(h.fileState("Docs/a.txt"), -1);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/a.txt"), int(Action::Persisted), 10000);

    // And the reverse: the folder becomes a file again.
    QVERIFY(QDir(h.path("Docs/a.txt")).removeRecursively());
    h.tree().write(QStringLiteral("Docs/a.txt"), "file again");
    found.clear();
    h.watcher.load()->inject(platform::WatchEvent::Added, h.path("Docs/a.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(findingTexts(found, h.path("Docs")).contains("2:2:/a.txt"), 10000);
    QCOMPARE(h.uploader.load()->pending(), 0);
    result.id
        = h.value(QStringLiteral("SELECT id FROM folders WHERE path='%1'").arg(h.path("Docs/a.txt"))).toInt();
    result.folder = true;
    h.worker->addResults({ result });
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->takeRequests(), h.path("Docs")), QStringList({ "/a.txt" }));
}

// Runs fn on the worker's thread and waits for it. Not a blocking queued
// call: the thread checker cannot see such a call return, and the flag
// orders it.
template <typename F> static bool onWorkerThread(QObject *worker, F fn)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        worker,
        [fn, ran] {
            fn();
            ran->store(true);
        },
        Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran->load(); }, 10000);
}

void tst_ScanWorker::unreadableSubfolderIsKept()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::Persisted), 10000);
    QVERIFY(QFile::setPermissions(h.path("Docs/sub"), QFileDevice::WriteOwner));
    // Root reads what the mode forbids: the scan thread then drops to another user.
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        for (const QString &p : { h.tree().root(), h.path("Docs"), h.path("db") })
            QFile::setPermissions(p, QFileDevice::Permissions(0x7777));
        for (const QString &name : QDir(h.path("db")).entryList(QDir::Files))
            QFile::setPermissions(h.path("db/" + name), QFileDevice::Permissions(0x6666));
        QVERIFY(onWorkerThread(h.worker.get(), [] { syscall(SYS_setfsuid, 65534); }));
    }
    found.clear();
    done.clear();
    h.worker->scanMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    if (asRoot)
        QVERIFY(onWorkerThread(h.worker.get(), [] { syscall(SYS_setfsuid, 0); }));
    QFile::setPermissions(h.path("Docs/sub"), QFileDevice::Permissions(0x7700));
    // Its files are not taken for deleted.
    QVERIFY2(findingTexts(found, h.path("Docs")).isEmpty(),
        qPrintable(findingTexts(found, h.path("Docs")).join(' ')));
    QCOMPARE(h.fileState("Docs/sub/b.txt"), int(Action::Persisted));
    QCOMPARE(h.fileState("Docs/sub/deep/c.txt"), int(Action::Persisted));
}

void tst_ScanWorker::rootUnderSymlinkAndNfdNames()
{
    ScanWorkerHarness h;
    const QString decomposed = QStringLiteral("Cafe\u0301.txt");
    h.tree().write(QStringLiteral("Docs/") + decomposed, "nfd");
    QVERIFY(QFile::link(h.path("Docs"), h.path("DocsLink")));
    QSignalSpy done(&h.relay, &Relay::done);
    h.worker->loadMountpoint(h.mountpoint(QStringLiteral("DocsLink")));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    // Recorded under the folder's real path, in composed form.
    const QString composed = decomposed.normalized(QString::NormalizationForm_C);
    QCOMPARE(h.fileState("Docs/" + composed), int(Action::Added));
    // The uploader reads the file under the name it has on disk, with what the listing read.
    const ScanUploadRequest request = h.uploader.load()->peek().first();
    QCOMPARE(request.path, h.path("Docs/") + composed);
    QCOMPARE(request.diskPath, h.path("Docs/") + decomposed);
    QCOMPARE(request.size, qint64(3));
    QCOMPARE(qint64(request.modified), platform::modificationTime(request.diskPath));
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/" + composed), int(Action::Persisted), 10000);
    done.clear();
    h.worker->scanMountpoint(h.mountpoint(QStringLiteral("DocsLink")));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QCOMPARE(h.uploader.load()->pending(), 0);
    QCOMPARE(h.fileState("Docs/" + composed), int(Action::Persisted));
}

void tst_ScanWorker::twoNamesOfOneFormCUploadTheKeptFile()
{
    ScanWorkerHarness h;
    // The Kelvin sign's form C is the letter K: the first of the two in name
    // order is kept, and its upload reads that file, not the other.
    h.tree().write(QStringLiteral("Docs/K.txt"), "k");
    h.tree().write(QStringLiteral("Docs/\u212A.txt"), "kelvin");
    QSignalSpy done(&h.relay, &Relay::done);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    const ScanUploadRequest request = h.uploader.load()->peek().first();
    QCOMPARE(request.path, h.path("Docs/K.txt"));
    QCOMPARE(request.diskPath, QString());
    QCOMPARE(request.size, qint64(1));
}

static int countDone(const QSignalSpy &spy, int type, int result)
{
    int count = 0;
    for (const QList<QVariant> &args : spy)
        count += args.at(1).toInt() == result && args.at(2).toInt() == type ? 1 : 0;
    return count;
}

// Runs a full scan of Docs to its end; the findings seen so far (a scan's
// findings arrive before its end).
static QStringList afterFullScan(ScanWorkerHarness &h, const QSignalSpy &done, const QSignalSpy &found)
{
    const int before = countDone(done, ScanManagerWorker::FullScan, ScanManagerWorker::Finished);
    h.worker->scanMountpoint(h.mountpoint());
    if (!QTest::qWaitFor(
            [&] {
                return countDone(done, ScanManagerWorker::FullScan, ScanManagerWorker::Finished) > before;
            },
            10000))
        return { QStringLiteral("the scan did not end") };
    return findingTexts(found, h.path("Docs"));
}

static QStringList removals(const QSignalSpy &found, const QString &root)
{
    QStringList texts;
    for (const QString &text : findingTexts(found, root)) {
        if (text.section(QLatin1Char(':'), 1, 1).toInt() != int(Action::Added)
            && text.section(QLatin1Char(':'), 1, 1).toInt() != int(Action::Updated))
            texts << text;
    }
    return texts;
}

void tst_ScanWorker::emptyRootIsGivenTimeToAppear_data()
{
    QTest::addColumn<bool>("drive");
    // The backup folder is a drive's mount point, and the drive is not attached.
    QTest::newRow("drive not attached") << true;
    // The folder was emptied on its own file system: its files are gone.
    QTest::newRow("emptied on its own device") << false;
}

void tst_ScanWorker::emptyRootIsGivenTimeToAppear()
{
    QFETCH(bool, drive);
    ScanWorkerHarness h;
    Mounts mounts;
    if (drive) {
        h.tree().mkdir(QStringLiteral("drive"));
        MOUNT_OR_SKIP(mounts.tmpfs(h.path("drive")));
        MOUNT_OR_SKIP(mounts.bind(h.path("drive"), h.path("Docs")));
    }
    FIRST_SCAN(h, done, found);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::Persisted), 10000);
    if (drive) {
        QVERIFY(mounts.unmount(h.path("Docs")));
    } else {
        for (const QString &name : QDir(h.path("Docs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(h.path("Docs/" + name)).isDir()
                    ? QDir(h.path("Docs/" + name)).removeRecursively()
                    : QFile::remove(h.path("Docs/" + name)));
    }
    QVERIFY(QDir(h.path("Docs")).isEmpty());
    done.clear();
    found.clear();
    // What the worker tells, in its order: the next looks may follow the
    // first at once on a busy machine.
    QStringList told;
    QObject::connect(&h.relay, &Relay::found, &h.relay, [&told](int, const ScanMessageFindingList &list) {
        told << QStringLiteral("found %1").arg(list->size());
    });
    QObject::connect(&h.relay, &Relay::done, &h.relay, [&told](int, int result, int type) {
        if (type == ScanManagerWorker::FullScan && result == ScanManagerWorker::Aborted)
            told << QStringLiteral("waits");
    });
    h.worker->scanMountpoint(h.mountpoint());
    // An empty root is looked at again before anything is decided.
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan, ScanManagerWorker::Aborted), 10000);
    QCOMPARE(told.value(0), QStringLiteral("waits"));
    QCOMPARE(h.fileState("Docs/a.txt"), int(Action::Persisted));
    if (!drive) {
        // It stays empty on its own device: after the waits its files are taken for deleted.
        QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
        const QStringList texts = findingTexts(found, h.path("Docs"));
        QVERIFY2(texts.contains("1:2:/a.txt") && texts.contains("2:2:/sub"), qPrintable(texts.join(' ')));
        return;
    }
    // The waits end without the drive: the scan gives up and keeps everything.
    QTRY_COMPARE_WITH_TIMEOUT(
        countDone(done, ScanManagerWorker::FullScan, ScanManagerWorker::Aborted), 3, 10000);
    // A few rounds of the check for its return: nothing else may follow.
    QTest::qWait(300);
    QVERIFY2(findingTexts(found, h.path("Docs")).isEmpty(),
        qPrintable(findingTexts(found, h.path("Docs")).join(' ')));
    QVERIFY(!sawDone(done, ScanManagerWorker::FullScan));
    QCOMPARE(h.fileState("Docs/a.txt"), int(Action::Persisted));
    QCOMPARE(h.fileState("Docs/sub/deep/c.txt"), int(Action::Persisted));
    QCOMPARE(h.folderState("Docs/sub"), int(Action::Persisted));
    // The drive comes back with one file more: that one is uploaded, nothing is removed.
    const int watchesBefore = h.watcher.load()->adds;
    h.tree().write(QStringLiteral("drive/later.txt"), "later");
    MOUNT_OR_SKIP(mounts.bind(h.path("drive"), h.path("Docs")));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->peek(), h.path("Docs")), QStringList({ "/later.txt" }));
    QVERIFY2(
        removals(found, h.path("Docs")).isEmpty(), qPrintable(removals(found, h.path("Docs")).join(' ')));
    QCOMPARE(h.fileState("Docs/a.txt"), int(Action::Persisted));
    // Watched anew: the old watches went with the file system.
    QCOMPARE(h.watcher.load()->adds, watchesBefore + 1);
    QCOMPARE(h.watcher.load()->roots, QStringList({ h.mountpoint().path }));
}

void tst_ScanWorker::vanishedMountKeepsItsFiles()
{
    ScanWorkerHarness h;
    Mounts mounts;
    h.tree().mkdir(QStringLiteral("drive"));
    h.tree().mkdir(QStringLiteral("Docs/nas"));
    MOUNT_OR_SKIP(mounts.tmpfs(h.path("drive")));
    h.tree().write(QStringLiteral("drive/n1.txt"), "n1");
    h.tree().write(QStringLiteral("drive/deep/n2.txt"), "n2");
    // A volume's own folders are not backed up, whenever it was mounted.
    h.tree().write(QStringLiteral("drive/lost+found/x.txt"), "x");
    MOUNT_OR_SKIP(mounts.bind(h.path("drive"), h.path("Docs/nas")));
    h.tree().write(QStringLiteral("Docs/a.txt"), "a");
    h.tree().write(QStringLiteral("Docs/lost+found/y.txt"), "y");
    QSignalSpy done(&h.relay, &Relay::done);
    QSignalSpy found(&h.relay, &Relay::found);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 4, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->peek(), h.path("Docs")),
        QStringList({ "/a.txt", "/lost+found/y.txt", "/nas/deep/n2.txt", "/nas/n1.txt" }));
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/nas"), int(Action::Persisted), 10000);

    // The mount goes away; the folder left behind fills with something else.
    QVERIFY(mounts.unmount(h.path("Docs/nas")));
    h.tree().write(QStringLiteral("Docs/nas/stray.txt"), "s");
    done.clear();
    found.clear();
    h.watcher.load()->inject(platform::WatchEvent::Added, h.path("Docs/nas/stray.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FolderScan), 10000);
    const QStringList kept = afterFullScan(h, done, found);
    QVERIFY2(kept.isEmpty(), qPrintable(kept.join(' ')));
    QCOMPARE(h.uploader.load()->pending(), 0);
    QCOMPARE(h.fileState("Docs/nas/n1.txt"), int(Action::Persisted));
    QCOMPARE(h.fileState("Docs/nas/deep/n2.txt"), int(Action::Persisted));
    QCOMPARE(h.folderState("Docs/nas/deep"), int(Action::Persisted));
    // Its state is an error, the rest of the folder is backed up as before.
    QSignalSpy answers(&h.relay, &Relay::pathQueried);
    h.worker->queryPath(h.path("Docs/nas/n1.txt"));
    h.worker->queryPath(h.path("Docs/a.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
    QCOMPARE(answers.at(0).at(1).toInt(), int(ScanManagerWorker::InError));
    QCOMPARE(answers.at(1).at(1).toInt(), int(ScanManagerWorker::Updated));

    // It comes back: scanned again, its new file found, nothing removed.
    h.tree().write(QStringLiteral("drive/back.txt"), "b");
    MOUNT_OR_SKIP(mounts.bind(h.path("drive"), h.path("Docs/nas")));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::NewFolderScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->peek(), h.path("Docs")), QStringList({ "/nas/back.txt" }));
    QVERIFY2(
        removals(found, h.path("Docs")).isEmpty(), qPrintable(removals(found, h.path("Docs")).join(' ')));
    h.finishUploads();

    // A drive mounted there again under a new device number is the same folder.
    QVERIFY(mounts.unmount(h.path("Docs/nas")));
    MOUNT_OR_SKIP(mounts.tmpfs(h.path("Docs/nas")));
    for (const QString &name : { QStringLiteral("n1.txt"), QStringLiteral("back.txt") })
        QVERIFY(QFile::copy(h.path("drive/" + name), h.path("Docs/nas/" + name)));
    found.clear();
    done.clear();
    QVERIFY(afterFullScan(h, done, found).contains("2:2:/nas/deep"));
}

void tst_ScanWorker::driveAttachedAfterTheFirstScan()
{
    ScanWorkerHarness h;
    Mounts mounts;
    h.tree().mkdir(QStringLiteral("drive"));
    QSignalSpy done(&h.relay, &Relay::done);
    // The first scan sees the empty folder the drive is mounted on later.
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    MOUNT_OR_SKIP(mounts.tmpfs(h.path("drive")));
    h.tree().write(QStringLiteral("drive/d.txt"), "d");
    MOUNT_OR_SKIP(mounts.bind(h.path("drive"), h.path("Docs")));
    // Nothing was recorded that could be lost: the drive is taken as the folder.
    done.clear();
    h.worker->scanMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->peek(), h.path("Docs")), QStringList({ "/d.txt" }));
}

void tst_ScanWorker::newEmptyDriveAtTheMountKeepsItsFiles()
{
    ScanWorkerHarness h;
    Mounts mounts;
    h.tree().mkdir(QStringLiteral("Docs/nas"));
    MOUNT_OR_SKIP(mounts.tmpfs(h.path("Docs/nas")));
    h.tree().write(QStringLiteral("Docs/nas/n1.txt"), "n1");
    h.tree().write(QStringLiteral("Docs/nas/deep/n2.txt"), "n2");
    h.tree().write(QStringLiteral("Docs/a.txt"), "a");
    QSignalSpy done(&h.relay, &Relay::done);
    QSignalSpy found(&h.relay, &Relay::found);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 3, 10000);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/nas"), int(Action::Persisted), 10000);

    // A new, empty file system at the same mount point; it may get the old device number.
    QVERIFY(mounts.unmount(h.path("Docs/nas")));
    MOUNT_OR_SKIP(mounts.tmpfs(h.path("Docs/nas")));
    QVERIFY(QDir(h.path("Docs/nas")).isEmpty());
    done.clear();
    found.clear();
    const QStringList kept = afterFullScan(h, done, found);
    QVERIFY2(kept.isEmpty(), qPrintable(kept.join(' ')));
    QCOMPARE(h.fileState("Docs/nas/n1.txt"), int(Action::Persisted));
    QCOMPARE(h.fileState("Docs/nas/deep/n2.txt"), int(Action::Persisted));

    // One of its files is put back: it is the folder again, and what is
    // still missing there is taken for deleted.
    h.tree().write(QStringLiteral("Docs/nas/n1.txt"), "n1");
    QTRY_VERIFY2_WITH_TIMEOUT(findingTexts(found, h.path("Docs")).contains("2:2:/nas/deep"),
        qPrintable(findingTexts(found, h.path("Docs")).join(' ')), 10000);
    QVERIFY(!findingTexts(found, h.path("Docs")).contains("1:2:/nas/n1.txt"));
}

void tst_ScanWorker::mountOverARecordedFolderKeepsItsFiles()
{
    ScanWorkerHarness h;
    Mounts mounts;
    FIRST_SCAN(h, done, found);
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::Persisted), 10000);
    // Written now, seen once the folder is uncovered again.
    h.tree().write(QStringLiteral("Docs/sub/after.txt"), "a");
    // Another file system over a folder hides what it holds; it is not deleted.
    MOUNT_OR_SKIP(mounts.tmpfs(h.path("Docs/sub")));
    h.tree().write(QStringLiteral("Docs/sub/other.txt"), "o");
    found.clear();
    done.clear();
    const QStringList kept = afterFullScan(h, done, found);
    QVERIFY2(kept.isEmpty(), qPrintable(kept.join(' ')));
    QCOMPARE(h.uploader.load()->pending(), 0);
    QCOMPARE(h.fileState("Docs/sub/b.txt"), int(Action::Persisted));
    QCOMPARE(h.fileState("Docs/sub/deep/c.txt"), int(Action::Persisted));
    // Once it is gone again the folder is scanned as before.
    QVERIFY(mounts.unmount(h.path("Docs/sub")));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::NewFolderScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->peek(), h.path("Docs")), QStringList({ "/sub/after.txt" }));
    QVERIFY(removals(found, h.path("Docs")).isEmpty());
}

void tst_ScanWorker::watchLimitFallsBackToPeriodicScans()
{
    ScanWorkerHarness h(ENOSPC);
    h.tree().write(QStringLiteral("Docs/a.txt"), "a");
    QSignalSpy done(&h.relay, &Relay::done);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    h.tree().write(QStringLiteral("Docs/later.txt"), "l");
    // No event arrives, yet a periodic scan finds the new file.
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 2, 10000);
}

namespace {

// Kernel watches the user may still add before inotify_add_watch fails with ENOSPC.
std::atomic<int> g_watchesLeft { 0 };

int limitedAddWatch(int fd, const char *path, uint32_t mask)
{
    if (g_watchesLeft.fetch_sub(1) <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return inotify_add_watch(fd, path, mask);
}

} // namespace

void tst_ScanWorker::systemWatcherAtTheWatchLimit_data()
{
    QTest::addColumn<int>("watches");
    QTest::addColumn<QString>("warning");
    QTest::newRow("root refused") << 0 << "Unable to watch %1 : errno 28, scanning it every 0 s";
    QTest::newRow("below the root refused")
        << 1 << "Folder [1] cannot be watched completely (errno 28), scanning it every 0 s";
}

void tst_ScanWorker::systemWatcherAtTheWatchLimit()
{
    QFETCH(int, watches);
    QFETCH(QString, warning);
    QTemporaryDir logs;
    QVERIFY(setup_logging(
        1, 10485760, logs.filePath("harvo.log"), int(hlog::Level::Warn), hlog::RollingFileAppender));
    g_watchesLeft = watches;
    platform::InotifyWatcher::setAddWatchCall(&limitedAddWatch);
    const auto restore = qScopeGuard([] { platform::InotifyWatcher::setAddWatchCall(nullptr); });
    {
        ScanWorkerHarness h(0, true);
        h.tree().write(QStringLiteral("Docs/a.txt"), "a");
        h.tree().write(QStringLiteral("Docs/sub/b.txt"), "b");
        QSignalSpy done(&h.relay, &Relay::done);
        h.worker->loadMountpoint(h.mountpoint());
        QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 2, 10000);
        done.clear();
        // Where no watch could be added no event comes: a full scan finds it.
        h.tree().write(QStringLiteral("Docs/sub/later.txt"), "l");
        QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
        QVERIFY(!sawDone(done, ScanManagerWorker::FolderScan));
        QFile log(logs.filePath("harvo.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(log.readAll());
        QVERIFY2(lines.contains(warning.arg(h.mountpoint().path)), qPrintable(lines));
    }
    setup_logging(1, 10485760, QString(), int(hlog::Level::Off), 0);
}

void tst_ScanWorker::overflowScansInFull()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    h.finishUploads();
    h.tree().write(QStringLiteral("Docs/sub/deep/lost.txt"), "l");
    done.clear();
    h.watcher.load()->inject(platform::WatchEvent::Overflow, h.path("Docs"));
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
}

// Names without a text form are not backed up; the backup-folder manager
// hears how many there are, excluded ones left out, until they are renamed.
void tst_ScanWorker::undecodableNamesAreCountedNotBackedUp()
{
    ScanWorkerHarness h;
    h.tree().write(QStringLiteral("Docs/keep.txt"), "k");
    const QByteArray docs = QFile::encodeName(h.path("Docs"));
    QVERIFY(QDir().mkpath(h.path("Docs/sub")));
    for (const char *name : { "/bad\xff.txt", "/sub/worse\xfe.txt", "/sub/left\xfe.bak" }) {
        const int fd = ::open(QByteArray(docs + name).constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QSignalSpy status(&h.relay, &Relay::mountpointStatus);
    QSignalSpy done(&h.relay, &Relay::done);
    h.worker->requestExclude(1, { QStringLiteral("*.bak") }, false);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        lastCounts(status, ScanManagerMessage::NotBackedUp), QStringLiteral("2/0"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    h.finishUploads();

    QVERIFY(::rename(QByteArray(docs + "/bad\xff.txt").constData(), QByteArray(docs + "/bad.txt").constData())
        == 0);
    h.watcher.load()->inject(platform::WatchEvent::Added, h.path("Docs/bad.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(
        lastCounts(status, ScanManagerMessage::NotBackedUp), QStringLiteral("1/0"), 10000);
    QVERIFY(::unlink(QByteArray(docs + "/sub/worse\xfe.txt").constData()) == 0);
    h.tree().write(QStringLiteral("Docs/sub/other.txt"), "o");
    h.watcher.load()->inject(platform::WatchEvent::Added, h.path("Docs/sub/other.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(
        lastCounts(status, ScanManagerMessage::NotBackedUp), QStringLiteral("0/0"), 10000);
}

void tst_ScanWorker::excludesStayWithTheirFolder()
{
    ScanWorkerHarness h;
    h.tree().write(QStringLiteral("Docs/keep.txt"), "k");
    h.tree().write(QStringLiteral("Docs/skip.bak"), "s");
    h.tree().write(QStringLiteral("Other/skip.bak"), "s");
    QSignalSpy done(&h.relay, &Relay::done);
    h.worker->requestExclude(1, { QStringLiteral("*.bak") }, false);
    h.worker->loadMountpoint(h.mountpoint());
    h.worker->loadMountpoint(h.mountpoint(QStringLiteral("Other"), 2));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 2, 10000);
    const auto requests = h.uploader.load()->takeRequests();
    QStringList paths;
    for (const ScanUploadRequest &r : requests)
        paths << r.path.mid(h.tree().root().size());
    paths.sort();
    QCOMPARE(paths, QStringList({ "/Docs/keep.txt", "/Other/skip.bak" }));
}

void tst_ScanWorker::unloadAbortsAndRefuses()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    QSignalSpy unavailable(&h.relay, &Relay::unavailable);
    QSignalSpy ignored(&h.relay, &Relay::ignoredRequest);
    h.worker->unloadMountpoint(h.mountpoint(), false);
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        h.uploader.load() == nullptr || !h.uploader.load()->abortedTags.isEmpty(), 10000);
    // Unfinished uploads end failed, to be uploaded at the next start.
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/a.txt"), int(Action::PersistedError), 10000);
    h.worker->scanMountpoint(h.mountpoint());
    QTRY_COMPARE_WITH_TIMEOUT(ignored.size(), 1, 10000);
    QCOMPARE(ignored.first().at(0).toInt(), 1);
    // Unloading again answers at once.
    h.worker->unloadMountpoint(h.mountpoint(), false);
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.size(), 2, 10000);
}

void tst_ScanWorker::pathQueries()
{
    ScanWorkerHarness h;
    FIRST_SCAN(h, done, found);
    QSignalSpy answers(&h.relay, &Relay::pathQueried);
    h.worker->queryPath(h.path("Docs/sub/b.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QCOMPARE(answers.last().at(1).toInt(), int(ScanManagerWorker::Working));
    h.finishUploads(QStringLiteral("b.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(h.folderState("Docs/sub"), int(Action::PersistedError), 10000);
    h.worker->queryPath(h.path("Docs/sub"));
    h.worker->queryPath(h.path("Docs/nowhere/x"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 10000);
    QCOMPARE(answers.at(1).at(1).toInt(), int(ScanManagerWorker::Updated));
    QCOMPARE(answers.at(2).at(1).toInt(), int(ScanManagerWorker::InError));
}

void tst_ScanWorker::hiddenFilesFollowTheSetting()
{
    ScanWorkerHarness h;
    h.tree().write(QStringLiteral("Docs/shown.txt"), "s");
    h.tree().write(QStringLiteral("Docs/.hidden"), "h");
    QSignalSpy done(&h.relay, &Relay::done);
    QSignalSpy found(&h.relay, &Relay::found);
    h.worker->loadMountpoint(h.mountpoint());
    QTRY_VERIFY_WITH_TIMEOUT(sawDone(done, ScanManagerWorker::FullScan), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    h.finishUploads();
    h.worker->setIncludeHidden(true);
    QTRY_COMPARE_WITH_TIMEOUT(h.uploader.load()->pending(), 1, 10000);
    QCOMPARE(uploadPaths(h.uploader.load()->peek(), h.path("Docs")), QStringList({ "/.hidden" }));
    h.finishUploads();
    QTRY_COMPARE_WITH_TIMEOUT(h.fileState("Docs/.hidden"), int(Action::Persisted), 10000);
    // Leaving hidden files out again removes them from the backup.
    h.worker->setIncludeHidden(false);
    QTRY_VERIFY_WITH_TIMEOUT(findingTexts(found, h.path("Docs")).contains("1:2:/.hidden"), 10000);
}

QTEST_GUILESS_MAIN(tst_ScanWorker)
#include "tst_scanworker.moc"
