// The local event pipeline under an unzip-like burst: files created in
// folders of 100 below a watched sync root. Prints the time from the last
// creat() until the last event left the pipeline, and the time the
// pipeline spent working (its drains), against a `find` of the same tree.
// The pipeline holds each event on purpose (a drain a second, the
// compactor's second, the folder pusher's second), so the wall time carries
// two to four seconds of waiting; the work is what grows with the files.
//
// Then the per-event cost of the ignore test (the pipeline's path filter
// and the busy-path ignore list) and of the folder cache (look-up and a
// working file added and cleared) with 1,000, 10,000 and 100,000 folders.
#include "benchusage.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "pipeline/fsevents.h"
#include "session/hsynccontext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);

double findSeconds(const QString &root)
{
    QElapsedTimer clock;
    clock.start();
    QProcess find;
    find.start(QStringLiteral("find"), { root });
    find.waitForFinished(-1);
    const int lines = find.readAllStandardOutput().count('\n');
    Q_UNUSED(lines)
    return clock.nsecsElapsed() / 1e9;
}

// False when the figures could not be taken: the pipeline could not watch,
// or not every event arrived before the deadline.
bool burst(const QString &base, int files)
{
    QTemporaryDir dir(base + QStringLiteral("/bench-pipeline-XXXXXX"));
    const QString root = dir.path();
    HSync::FSEvents pipeline;
    QElapsedTimer clock;
    clock.start();
    qint64 events = 0;
    qint64 lastEventNs = 0;
    const Error error = pipeline.start(root, [&](std::shared_ptr<Event>) {
        ++events;
        lastEventNs = clock.nsecsElapsed();
    });
    if (error.code() != Error::NoError) {
        out << "FAILED: cannot watch " << root << ": " << error.message() << '\n';
        out.flush();
        return false;
    }
    const int folders = files / 100;
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/d%1").arg(f);
        ::mkdir(QFile::encodeName(folder).constData(), 0755);
        for (int i = 0; i < 100; ++i) {
            const QByteArray name = QFile::encodeName(folder + QStringLiteral("/f%1").arg(i));
            ::close(::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
        // Let the watcher's thread and the pipeline run while the burst goes on.
        if (f % 10 == 0)
            QCoreApplication::processEvents();
    }
    const qint64 lastCreatNs = clock.nsecsElapsed();
    // One event per file and one per folder. The pipeline holds a burst for
    // several seconds on purpose, so a quiet spell alone says nothing: wait
    // for the count, then a few drains more for any surplus.
    const qint64 expected = qint64(files) + folders;
    const qint64 deadlineMs = 60000 + qint64(files) / 2;
    QElapsedTimer waited;
    waited.start();
    while (events < expected && waited.elapsed() < deadlineMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (events >= expected) {
        QElapsedTimer quiet;
        quiet.start();
        qint64 seen = events;
        while (quiet.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            if (events != seen) {
                seen = events;
                quiet.restart();
            }
        }
    }
    pipeline.stop();
    if (events < expected) {
        out << QStringLiteral("FAILED: %1 files in %2 folders: %3 of %4 events within %5 s after the "
                              "last creat(); no figures\n")
                   .arg(files)
                   .arg(folders)
                   .arg(events)
                   .arg(expected)
                   .arg((clock.nsecsElapsed() - lastCreatNs) / 1e9, 0, 'f', 1);
        out.flush();
        return false;
    }
    const double latency = (lastEventNs - lastCreatNs) / 1e9;
    const double busy = pipeline.busyMs() / 1e3;
    const double find = findSeconds(root);
    out << QStringLiteral(
        "%1 files in %2 folders: %3 events (%4 expected); last event %5 s after the last creat(), "
        "pipeline work %6 s (%7 us per file), find %8 s: latency %9x find, work %10x find\n")
               .arg(files)
               .arg(folders)
               .arg(events)
               .arg(expected)
               .arg(latency, 0, 'f', 2)
               .arg(busy, 0, 'f', 3)
               .arg(busy * 1e6 / files, 0, 'f', 1)
               .arg(find, 0, 'f', 3)
               .arg(latency / find, 0, 'f', 1)
               .arg(busy / find, 0, 'f', 2);
    out.flush();
    return true;
}

template <typename F> double nsPer(int rounds, F &&work)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i)
        work(i);
    return double(clock.nsecsElapsed()) / rounds;
}

// False when a look-up missed a folder it was given: the figure would not be
// that of a look-up.
bool perEvent(const QString &base, int folders)
{
    QTemporaryDir dir(base + QStringLiteral("/bench-cache-XXXXXX"));
    const QString root = dir.path() + QStringLiteral("/Sync");
    QDir().mkpath(root);
    QDir().mkpath(dir.path() + QStringLiteral("/db"));
    auto config = std::make_shared<HSync::syncdata>(QStringLiteral("/u/Harvo/Sync"), root,
        QStringLiteral("u"), dir.path(), dir.path() + QStringLiteral("/db/dlsq.db"));
    auto context = std::make_shared<HSync::hsynccontext>();
    context->syncdata = config;
    context->database = std::make_shared<HDao::HSyncDatabase>(config->databasepath, config);
    context->database->load();
    context->ignore_list = std::make_shared<HSync::HIgnoreList>();
    {
        // The rows straight into the database, as an earlier session left them.
        HDao::HSyncDatabase &db = *context->database;
        db.beginTransaction();
        SyncFolder top(QFileInfo(root), config, QStringLiteral("/u/Harvo/Sync"));
        db.insertFolder(top);
        qint64 parentId = -1;
        for (int i = 0; i < folders; ++i) {
            if (i % 100 == 0) {
                SyncFolder parent(QFileInfo(root + QStringLiteral("/a%1").arg(i / 100)), config,
                    QStringLiteral("/u/Harvo/Sync/a%1").arg(i / 100));
                parent.setParent(top.id());
                db.insertFolder(parent);
                parentId = parent.id();
            }
            const QString relative = QStringLiteral("a%1/b%2").arg(i / 100).arg(i);
            SyncFolder row(QFileInfo(root + QLatin1Char('/') + relative), config,
                QStringLiteral("/u/Harvo/Sync/") + relative);
            row.setParent(parentId);
            db.insertFolder(row);
        }
        db.endTransaction(true);
    }
    auto cache = std::make_shared<HSync::HSyncFolderCache>(context);
    context->folder_cache = cache;
    QElapsedTimer load;
    load.start();
    cache->initialize();
    const double loadS = load.nsecsElapsed() / 1e9;

    const int rounds = 20000;
    // The paths made before the clock runs: only the look-ups are timed.
    QStringList paths;
    QStringList files;
    for (int i = 0; i < rounds; ++i) {
        const int n = int((qint64(i) * 7919) % folders);
        paths << root + QStringLiteral("/a%1/b%2").arg(n / 100).arg(n);
        files << paths.last() + QStringLiteral("/f.txt");
    }
    const auto folderOf = [&](int i) { return paths.at(i); };
    qint64 missing = 0;
    const double lookup = nsPer(rounds, [&](int i) {
        const QString folder = folderOf(i);
        if (!cache->contains(folder) || cache->folder(folder).id() < 0)
            ++missing;
    });
    const double work = nsPer(2000, [&](int i) {
        cache->addWorkingFile(files.at(i));
        cache->clearWorkingFile(files.at(i));
    });

    HSync::HPathBlackList blacklist;
    const double filter = nsPer(rounds, [&](int i) { blacklist.isBlacklisted(files.at(i)); });
    HSync::HIgnoreList &ignore = *context->ignore_list;
    for (int i = 0; i < folders; ++i)
        ignore.addBusyPath(root + QStringLiteral("/busy%1").arg(i), HSync::BusyLocalDelete);
    const double ignoreNs = nsPer(rounds,
        [&](int i) { ignore.checkShouldIgnoreAndRelease(files.at(i), HUuid(), HSync::BusyLocalDelete); });
    out << QStringLiteral(
        "%1 cached folders (loaded in %2 s): look-up %3 ns, working file added and cleared "
        "%4 us (six row writes), path filter %5 ns, ignore list of %1 entries %6 ns per event\n")
               .arg(folders)
               .arg(loadS, 0, 'f', 2)
               .arg(lookup, 0, 'f', 0)
               .arg(work / 1e3, 0, 'f', 1)
               .arg(filter, 0, 'f', 0)
               .arg(ignoreNs, 0, 'f', 0);
    out.flush();
    context->close();
    if (missing) {
        out << "FAILED: " << missing << " of " << rounds << " look-ups missed their folder\n";
        out.flush();
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    // A second argument picks one part: "burst" or "cache".
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    bool measured = true;
    if (only.isEmpty() || only == QLatin1String("burst")) {
        for (int files : { 10000, 100000 })
            measured = burst(base, files) && measured;
    }
    if (only.isEmpty() || only == QLatin1String("cache")) {
        for (int folders : { 1000, 10000, 100000 })
            measured = perEvent(base, folders) && measured;
    }
    out << "peak RSS " << peakRssKb() / 1024 << " MiB\n";
    if (!measured)
        out << "FAILED: some figures could not be measured\n";
    return measured ? 0 : 1;
}
