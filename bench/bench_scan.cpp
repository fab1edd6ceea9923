// A first scan of a generated tree of 100,000 files in 1,000 folders, as the
// client runs it: the default excludes set, every new file handed through the
// real uploader front end to the uploader's thread, where the uploader keeps
// what it is given (nothing is checksummed or sent). Then, with every file
// recorded as backed up, the scan of a client start (its first load of the
// folder compares every folder) and a rescan with nothing changed (the listing
// digests let unchanged folders skip their comparison). The reference is
// find TREE -print0 | xargs -0 stat -c '%s %Y' over the same tree. Each step
// is timed on the wall clock and in CPU time (user + system, all threads): on
// a loaded machine the CPU times compare more steadily.
// Before all of it, a first scan against an uploader that takes every file
// as it is given (each upload ends as soon as the uploader has it): the
// scan's bound on the files the uploader holds then sets the peak memory.
// The timed scans run without that bound, the uploader holding everything.
#include "benchusage.h"
#include "frontend/scanuploadbridge.h"
#include "frontend/uploadstub.h"
#include "scan/folderlisting.h"
#include "scan/scanmanagerworker.h"
#include "setup/setupsteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

struct Timing
{
    double wall = 0;
    double cpu = 0;
};

class QuietWatcher : public platform::FolderWatcher
{
public:
    AddResult add(const QString &) override { return { 1, 0 }; }
    bool remove(const QString &) override { return true; }
    int watchedFolders() const override { return 0; }
};

void makeTree(const QString &root)
{
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = root + QStringLiteral("/d%1/s%2").arg(f / 50).arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            QFile file(folder + QStringLiteral("/file-%1.dat").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(i % 7, 'x'));
        }
    }
}

Timing findTiming(const QString &root)
{
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("find \"$1\" -print0 | xargs -0 stat -c '%s %Y'"),
            QStringLiteral("sh"), root });
    find.waitForFinished(-1);
    return { double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpu };
}

// What a finished backup leaves in sm.db: every row backed up.
void markAllBackedUp(const QString &database)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(database);
        db.open();
        QSqlQuery query(db);
        query.exec(QStringLiteral("UPDATE files SET state = 6, checksum = 'c'"));
        query.exec(QStringLiteral("UPDATE folders SET state = 6"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}

// The real front end, with every upload ended (cancelled) once the uploader
// has it, as when the uploads keep up with the scan.
class TakingUploader : public ScanUploader
{
public:
    TakingUploader()
        : m_bridge(ScanUploadBridge::make())
    {
        connect(m_bridge.get(), &ScanUploader::finished, this, &ScanUploader::finished);
    }
    qint32 start(const ScanUploadRequest &request) override
    {
        const qint32 id = m_bridge->start(request);
        if (id >= 0)
            QMetaObject::invokeMethod(
                this, [this, id] { m_bridge->abort(id); }, Qt::QueuedConnection);
        return id;
    }
    void abort(qint32 upload) override { m_bridge->abort(upload); }
    void abortTag(int tag) override { m_bridge->abortTag(tag); }

private:
    std::unique_ptr<ScanUploader> m_bridge;
};

struct Worker
{
    // Holding: the uploader keeps every file, and the scan does not wait for it.
    Worker(const QString &database, bool holding)
    {
        ScanWorkerOptions options;
        options.watchDelayMs = 0;
        // BENCH_LIST_AHEAD=0 scans without reading folders ahead.
        if (qEnvironmentVariableIsSet("BENCH_LIST_AHEAD"))
            options.listAhead = qEnvironmentVariableIntValue("BENCH_LIST_AHEAD");
        // BENCH_BATCH_ROWS and BENCH_BATCH_MS: rows and time per commit of a tree scan.
        if (qEnvironmentVariableIsSet("BENCH_BATCH_ROWS"))
            options.recordBatchRows = qEnvironmentVariableIntValue("BENCH_BATCH_ROWS");
        if (qEnvironmentVariableIsSet("BENCH_BATCH_MS"))
            options.recordBatchMs = qEnvironmentVariableIntValue("BENCH_BATCH_MS");
        ScanManagerWorker::UploaderFactory uploaders = &ScanUploadBridge::make;
        if (holding)
            options.uploadsAhead = 0;
        else
            uploaders = [] { return std::make_unique<TakingUploader>(); };
        worker = std::make_unique<ScanManagerWorker>(
            false, database, uploaders, [] { return std::make_unique<QuietWatcher>(); }, options);
        worker->setTickInterval(10);
        worker->requestExclude(-1, hauth::default_backup_excludes().values(-1), false);
        worker->start();
    }
    ~Worker() { worker->stop(false); }
    std::unique_ptr<ScanManagerWorker> worker;
};

// The listing step of a scan alone (readdir and one statx per entry, as find
// does): the part of a scan that no recording can save.
Timing listingTiming(const QString &root)
{
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    QStringList queue { root };
    while (!queue.isEmpty()) {
        const QString folder = queue.takeFirst();
        const FolderListing listing = FolderListing::read(folder, false);
        for (const FolderListing::Entry &entry : listing.entries) {
            if (entry.type == FolderListing::Folder)
                queue.append(folder + QLatin1Char('/') + listing.name(entry));
        }
    }
    return { double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_SELF) - cpu };
}

// With BENCH_SCAN_MARKS set, each scan's start and end on the monotonic
// clock go to stderr, to cut a profile taken with perf record -k mono.
void mark(const char *label, const char *edge)
{
    static const bool marks = qEnvironmentVariableIsSet("BENCH_SCAN_MARKS");
    if (!marks)
        return;
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "%s %s %ld.%06ld\n", label, edge, long(now.tv_sec), now.tv_nsec / 1000);
}

// Runs one full scan and waits for its end.
Timing scanTiming(ScanManagerWorker &worker, const char *label, const std::function<void()> &start)
{
    QEventLoop loop;
    QObject::connect(&worker, &ScanManagerWorker::done, &loop, [&loop](int, int, int type) {
        if (type == ScanManagerWorker::FullScan)
            loop.quit();
    });
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    mark(label, "start");
    start();
    loop.exec();
    mark(label, "end");
    return { double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_SELF) - cpu };
}

QString line(const char *label, const Timing &t, const Timing &find)
{
    return QStringLiteral("%1 %2 s, %3x ref; CPU %4 s, %5x ref\n")
        .arg(QLatin1String(label), -26)
        .arg(t.wall, 0, 'f', 3)
        .arg(t.wall / find.wall, 0, 'f', 2)
        .arg(t.cpu, 0, 'f', 3)
        .arg(t.cpu / find.cpu, 0, 'f', 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir(
        argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/scan-XXXXXX") : QString());
    if (!dir.isValid()) {
        out << "cannot create a temporary folder\n";
        return 1;
    }
    const QString root = dir.filePath(QStringLiteral("tree"));
    makeTree(root);
    findTiming(root); // warm the cache for both
    const Timing find = findTiming(root);
    const Timing listing = listingTiming(root);

    ScanManagerWorker::registerMetaTypes();
    // The uploader's thread as the client starts it, keeping what it is given.
    hupl::uploadstub::Options hold;
    hold.holdRequests = true;
    if (hupl::uploadstub::initialize(QStringLiteral("http://127.0.0.1:9/files/v1/allocate"), hold).code()
        != Error::NoError) {
        out << "uploader did not start\n";
        return 1;
    }
    ScanMountpoint mp;
    mp.id = 1;
    mp.name = QStringLiteral("tree");
    mp.device = QStringLiteral("bench");
    mp.path = root;
    const QString database = dir.filePath(QStringLiteral("db/sm.db"));
    const long before = peakRssKb();
    Timing taken;
    {
        Worker w(dir.filePath(QStringLiteral("taken/sm.db")), false);
        taken = scanTiming(*w.worker, "taken", [&] { w.worker->loadMountpoint(mp); });
    }
    const long afterTaken = peakRssKb();
    Timing first;
    {
        Worker w(database, true);
        first = scanTiming(*w.worker, "first", [&] { w.worker->loadMountpoint(mp); });
    }
    const long afterFirst = peakRssKb();
    markAllBackedUp(database);
    Timing start;
    Timing unchanged;
    {
        Worker w(database, true);
        start = scanTiming(*w.worker, "start", [&] { w.worker->loadMountpoint(mp); });
        unchanged = scanTiming(*w.worker, "unchanged", [&] { w.worker->loadMountpoint(mp); });
    }
    hupl::uploadstub::shutdown();

    out << QStringLiteral("%1 files in %2 folders\n").arg(kFolders * kFilesPerFolder).arg(kFolders);
    out << QStringLiteral("%1 %2 s; CPU %3 s\n")
               .arg(QStringLiteral("find | xargs stat (ref):"), -26)
               .arg(find.wall, 0, 'f', 3)
               .arg(find.cpu, 0, 'f', 3);
    out << line("listing alone:", listing, find);
    out << line("first scan, files taken:", taken, find);
    out << line("first scan (goal 2x, 3x):", first, find);
    out << line("client start (goal 1x):", start, find);
    out << line("rescan, unchanged (1x):", unchanged, find);
    out << QStringLiteral("peak RSS: %1 MiB before scanning, %2 MiB after the first scan with files taken "
                          "(goal < 100 MiB), %3 MiB after the first scan holding all, %4 MiB at the end\n")
               .arg(before / 1024)
               .arg(afterTaken / 1024)
               .arg(afterFirst / 1024)
               .arg(peakRssKb() / 1024);
    return 0;
}
