// The sync front end's two hot paths:
// 1. moving a sync root of 100,000 file rows (10,102 folder rows) to another
//    parent folder on the same file system, against a copy of the database
//    file plus one UPDATE of the file rows in a transaction, best of three;
// 2. overlay questions, 1,000 round trips main thread -> sync thread -> main
//    thread over that root, p50 and p99, idle and while an upload event that
//    holds 10,000 paths runs.
#include "benchusage.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "front/moveoperation.h"
#include "front/sync.h"
#include "pathstate/hsyncpathwatcher.h"
#include "push/hnote.h"
#include "session/hsynccontext.h"
#include "syncrootrows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The number of paths BenchQueue::addEvent registers, one addWorkingFile call each.
constexpr int kBusyPaths = 10000;
// With 1,000 samples percentiles reads index 500 for p50 and index 990 for p99, so ten samples lie
// at or above p99.
constexpr int kQueries = 1000;

// The user and the remote path are the same for every root; the folder passed on is the one that
// holds db. A run with its database in its own folder therefore shares none with the other runs.
std::shared_ptr<HSync::syncdata> configFor(const QString &root, const QString &db)
{
    return std::make_shared<HSync::syncdata>(
        QStringLiteral("/user/Harvo/Sync"), root, QStringLiteral("user"), QFileInfo(db).absolutePath(), db);
}

// The rows of a settled root: every folder and file in sync.
void settle(const std::shared_ptr<HSync::syncdata> &config)
{
    // One transaction spans all the rows, because SQLite would otherwise commit each statement on
    // its own. The database is unloaded before main copies the file.
    HDao::HSyncDatabase db(config->databasepath, config);
    db.load();
    db.beginTransaction();
    writeSettledRoot(db, config->local, config->remote);
    db.endTransaction(true);
    db.unload();
}

// Takes seconds for the whole job: copying the file, opening it, the UPDATE, the commit and
// closing. It reads settled without changing it, so each run can start from the same file; copy
// must not exist yet, as QFile::copy does not overwrite.
double referenceMove(const QString &settled, const QString &copy, const QString &from, const QString &to)
{
    QElapsedTimer timer;
    timer.start();
    QFile::copy(settled, copy);
    {
        // The inner scope ends the handle and the query before removeDatabase, which needs every
        // user of the connection gone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
        db.setDatabaseName(copy);
        db.open();
        db.transaction();
        QSqlQuery update(db);
        // substr counts from 1. With from "/t/Sync", 7 characters, :cut is 8 and keeps "/a.txt" of
        // "/t/Sync/a.txt", to be put behind :to. :length is 8 too, but because the prefix includes
        // the slash; so "/t/Sync2/a.txt" does not match.
        update.prepare(
            QStringLiteral("UPDATE hct_files SET hcc_localpath = :to || substr(hcc_localpath, :cut) "
                           "WHERE substr(hcc_localpath, 1, :length) = :prefix"));
        update.bindValue(QStringLiteral(":to"), to);
        update.bindValue(QStringLiteral(":cut"), from.size() + 1);
        update.bindValue(QStringLiteral(":length"), from.size() + 1);
        update.bindValue(QStringLiteral(":prefix"), from + QLatin1Char('/'));
        update.exec();
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reference"));
    return double(timer.nsecsElapsed()) / 1e9;
}

// An upload that runs until the benchmark is done with it, its paths shown
// as being worked on.
class BusyUpload : public HSync::SyncEvent
{
public:
    QString describe() const override { return QStringLiteral("busy upload"); }
    // BenchQueue::addEvent keeps only events of this type.
    int type() const override { return Upload; }
    bool isLocalOrigin() const override { return true; }
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return true; }
};

// A queue of at most one event that never finishes by itself: once addEvent has taken an upload,
// isBusy stays true until abort or the destructor deletes it. That keeps the load constant while
// questions are timed.
class BenchQueue : public HSync::SyncEventQueue
{
public:
    explicit BenchQueue(std::shared_ptr<HSync::hsynccontext> context)
        : m_context(std::move(context))
    {
    }
    ~BenchQueue() override { delete m_current; }
    // Takes ownership of the event in both outcomes. A refused one is already deleted when false
    // is returned, so the caller must not use it again.
    bool addEvent(HSync::SyncEvent *event) override
    {
        // A second upload is refused while one is held, so the paths are not registered twice.
        if (m_current || event->type() != HSync::SyncEvent::Upload) {
            delete event;
            return false;
        }
        m_current = event;
        // What a real upload registers as it starts.
        const QString base = m_context->syncdata->local + QStringLiteral("/Busy/");
        // The loop runs to its end inside this call, so the calling thread does nothing else until
        // all 10,000 paths are in the watcher.
        for (int i = 0; i < kBusyPaths; ++i)
            m_context->path_watcher->addWorkingFile(base + fileName(i));
        return true;
    }
    bool pushNextEvent() override { return false; }
    bool isBusy() const override { return m_current != nullptr; }
    HSync::SyncEvent *currentEvent() const override { return m_current; }
    bool hasQueuedEvents() const override { return false; }
    bool hasQueuedLocalConfirm() const override { return false; }
    HSync::SyncEvent *queuedUploadEvent() const override { return nullptr; }
    bool isConfirming() const override { return false; }
    // The coverage questions get false even while an upload is held; its paths are known through
    // path_watcher alone.
    bool currentEventCovers(const QString &) const override { return false; }
    bool deleteCovers(const QString &) const override { return false; }
    bool hasMoveCovering(const QString &) const override { return false; }
    void resetToConfirm(const HUuid &) override { }
    // Deleting null does nothing, so this also works on an idle queue. Clearing the pointer lets
    // addEvent accept an upload again.
    bool abort() override
    {
        delete m_current;
        m_current = nullptr;
        return true;
    }

private:
    std::shared_ptr<HSync::hsynccontext> m_context;
    // Owned; null while the queue is idle.
    HSync::SyncEvent *m_current = nullptr;
};

// Supplies the session with BenchQueue and, for uploads, with BusyUpload. No other kind of event
// is made here: those methods return null.
class BenchFactory : public HSync::SyncEventFactory
{
public:
    std::shared_ptr<HSync::SyncEventQueue> makeQueue(
        std::shared_ptr<HSync::hsynccontext> context, int) override
    {
        return std::make_shared<BenchQueue>(std::move(context));
    }
    // The path is ignored; the event's paths come from BenchQueue::addEvent.
    HSync::SyncEvent *upload(const QString &, bool) override { return new BusyUpload; }
    HSync::SyncEvent *localDelete(const QString &) override { return nullptr; }
    HSync::SyncEvent *localMove(const QString &, const QString &, bool) override { return nullptr; }
    HSync::SyncEvent *localFolderAdded(const QString &) override { return nullptr; }
    HSync::SyncEvent *restore(const HUuid &, const QString &) override { return nullptr; }
    HSync::SyncEvent *confirmState(const HUuid &) override { return nullptr; }
    HSync::SyncEvent *confirmLocalState(const HUuid &) override { return nullptr; }
    HSync::SyncEvent *blockedUpload(const QStringList &) override { return nullptr; }
    HSync::SyncEvent *blockedDownload(const QVector<SyncManagerMessage::SyncFile> &) override
    {
        return nullptr;
    }
};

// The conditions waited for are set by callbacks that this thread's event loop delivers, so the
// loop must process events and not just sleep. done is called on each pass and must be cheap.
// Asking it once more at the end counts an answer that came in the last pass.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Round trips one after another, each over a file of the root; in µs.
std::vector<double> roundTrips(HSync::Sync &sync, const QString &root)
{
    std::vector<double> times;
    times.reserve(kQueries);
    for (int i = 0; i < kQueries; ++i) {
        // The remainders keep each index within the rows settle wrote, and the factor 7 moves
        // through the subfolders at another pace than through the top folders.
        const QString path = root + QLatin1Char('/') + folderRelative(i % kTop, (i * 7) % kSub)
            + QLatin1Char('/') + fileName(i % kFilesPerFolder);
        bool answered = false;
        QElapsedTimer timer;
        timer.start();
        sync.query(path, [&](Error, QString, qint32) { answered = true; });
        waitFor([&] { return answered; }, 10000);
        times.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    // percentiles picks by position and relies on this order.
    std::sort(times.begin(), times.end());
    return times;
}

// Needs at least one sample, in ascending order. The minimum keeps q = 1 on the last element.
QString percentiles(const std::vector<double> &sorted)
{
    const auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
    return QStringLiteral("p50 %1 µs, p99 %2 µs").arg(at(0.5), 0, 'f', 0).arg(at(0.99), 0, 'f', 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // A folder given as the first argument decides which file system is measured. It must exist,
    // or the temporary folder is not valid.
    QTemporaryDir dir(
        argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/syncfront-XXXXXX") : QString());
    if (!dir.isValid()) {
        out << "cannot create a temporary folder\n";
        return 1;
    }
    const QString settled = dir.filePath(QStringLiteral("settled.db"));
    settle(configFor(dir.filePath(QStringLiteral("Sync")), settled));

    double ours = 0;
    double reference = 0;
    // A move uses up its root, so each run gets a new folder, root and database.
    for (int run = 0; run < 3; ++run) {
        const QString base = dir.filePath(QStringLiteral("run%1").arg(run));
        const QString root = base + QStringLiteral("/Sync");
        QDir().mkpath(root);
        const QString db = base + QStringLiteral("/dlsq.db");
        // The rows of the settled root, at this run's root.
        {
            // The copied rows still start with the settled root's path. Rebasing them happens
            // before the timer starts, and the unload closes this handle before the mover works on
            // the same file.
            QFile::copy(settled, db);
            HDao::HSyncDatabase rebase(db);
            rebase.load();
            rebase.rebaseLocalRoot(dir.filePath(QStringLiteral("Sync")), root);
            rebase.unload();
        }
        configFor(root, db)->save(root + QStringLiteral("/.harvoboxsyncstate"));
        QElapsedTimer timer;
        timer.start();
        HSync::moveoperation move(db, root, base + QStringLiteral("/Moved"));
        const HSync::moveoperation::Result result = move.run();
        const double ourTime = double(timer.nsecsElapsed()) / 1e9;
        if (result.error.code() != Error::NoError) {
            out << "move failed: " << result.error.message() << "\n";
            return 1;
        }
        // The reference starts from the untouched settled file but moves to the same target path
        // as the mover.
        const double referenceTime = referenceMove(settled, base + QStringLiteral("/reference.db"),
            dir.filePath(QStringLiteral("Sync")), base + QStringLiteral("/Moved/Sync"));
        // Both start at 0, which qMin would keep for good, so the first run sets them.
        ours = run == 0 ? ourTime : qMin(ours, ourTime);
        reference = run == 0 ? referenceTime : qMin(reference, referenceTime);
    }
    out << QStringLiteral("move a sync root of %1 file rows\n").arg(kTop * kSub * kFilesPerFolder);
    out << QStringLiteral("  file copy + one UPDATE: %1 s\n").arg(reference, 0, 'f', 3);
    out << QStringLiteral("  folder mover:           %1 s\n").arg(ours, 0, 'f', 3);
    out << QStringLiteral("  ratio: %1x (goal <= 2x)\n").arg(ours / reference, 0, 'f', 2);
    out.flush();

    // The overlay questions, against a running session on the settled root.
    HNote::setup(QStringLiteral("bench"), QStringLiteral("ws://127.0.0.1:9"), false);
    // Must come before the Sync below is created and started, so that its session can get the
    // bench queue.
    HSync::SyncEventFactory::install(std::make_shared<BenchFactory>());
    const QString root = dir.filePath(QStringLiteral("Sync"));
    QDir().mkpath(root);
    const auto config = configFor(root, settled);
    config->save(config->statePath());
    HSync::Sync sync(QStringLiteral("http://127.0.0.1:9"), QString(), QStringLiteral("web.example"));
    sync.loadState(*config);
    bool started = false;
    // On an error started stays false, and the wait below then ends main with 1.
    sync.start([&](Error err) {
        started = err.code() == Error::NoError;
        if (!started)
            out << "start failed: " << err.message() << "\n";
    });
    if (!waitFor([&] { return started; }, 60000))
        return 1;
    out << QStringLiteral("overlay questions, %1 round trips over %2 file rows\n")
               .arg(kQueries)
               .arg(kTop * kSub * kFilesPerFolder);
    // Idle has to be measured first, since the upload does not end by itself.
    out << QStringLiteral("  idle:                       %1\n").arg(percentiles(roundTrips(sync, root)));
    missing_files_vector busy { { QStringLiteral("bench"), root + QStringLiteral("/Busy/start") } };
    sync.reupload_please(busy);
    // The upload registers its paths on the sync thread: one question after it.
    roundTrips(sync, root);
    // The round before this one is thrown away, so registering the paths is not in these samples.
    out << QStringLiteral("  during a %1-path upload: %2\n")
               .arg(kBusyPaths)
               .arg(percentiles(roundTrips(sync, root)));
    out << QStringLiteral("peak RSS: %1 MiB\n").arg(peakRssKb() / 1024);
    bool stopped = false;
    // The answer comes through this thread's event loop, so it is awaited before the sync thread
    // is stopped.
    sync.stop([&](Error) { stopped = true; });
    waitFor([&] { return stopped; }, 30000);
    sync.stopThread();
    HNote::shutdown();
    return 0;
}
