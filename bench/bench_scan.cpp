// A first scan of a generated tree of 100,000 files in 1,000 folders, against
// find -printf '%s %T@\n' over the same tree; then rescans with nothing
// changed (the listing digests let unchanged folders skip their comparison,
// and a forced one compares every folder); peak memory of the whole run.
// The listing step alone is timed as well. Each step is timed on the wall
// clock and in CPU time (user + system): on a loaded machine the CPU times
// compare more steadily.
#include "benchusage.h"
#include "scan/folderlisting.h"
#include "scan/scanmanagerworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

struct Timing
{
    double wall = 0;
    double cpu = 0;
};

// Accepts every upload and never finishes one, as a slow uploader would.
class AcceptingUploader : public ScanUploader
{
public:
    qint32 start(const ScanUploadRequest &) override { return ++m_last; }
    void abort(qint32) override { }
    void abortTag(int) override { }

private:
    qint32 m_last = 0;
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
    find.start(QStringLiteral("find"), { root, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n") });
    find.waitForFinished(-1);
    return { double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpu };
}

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
        for (const FolderListing::Entry &entry : FolderListing::read(folder, false).entries) {
            if (entry.type == FolderListing::Folder)
                queue.append(folder + QLatin1Char('/') + entry.name);
        }
    }
    return { double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_SELF) - cpu };
}

// Runs one full scan and waits for its end.
Timing scanTiming(ScanManagerWorker &worker, const std::function<void()> &start)
{
    QEventLoop loop;
    QObject::connect(&worker, &ScanManagerWorker::done, &loop, [&loop](int, int, int type) {
        if (type == ScanManagerWorker::FullScan)
            loop.quit();
    });
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    start();
    loop.exec();
    return { double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_SELF) - cpu };
}

QString line(const char *label, const Timing &t, const Timing &find)
{
    return QStringLiteral("%1 %2 s, %3x find; CPU %4 s, %5x find\n")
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
    ScanWorkerOptions options;
    options.watchDelayMs = 0;
    ScanManagerWorker worker(
        false, dir.filePath(QStringLiteral("db/sm.db")), [] { return std::make_unique<AcceptingUploader>(); },
        [] { return std::make_unique<QuietWatcher>(); }, options);
    worker.setTickInterval(10);
    worker.start();
    ScanMountpoint mp;
    mp.id = 1;
    mp.name = QStringLiteral("tree");
    mp.device = QStringLiteral("bench");
    mp.path = root;
    const long before = peakRssKb();
    const Timing first = scanTiming(worker, [&] { worker.loadMountpoint(mp); });
    const Timing unchanged = scanTiming(worker, [&] { worker.loadMountpoint(mp); });
    const Timing forced = scanTiming(worker, [&] { worker.scanMountpoint(mp); });
    worker.stop(false);

    out << QStringLiteral("%1 files in %2 folders\n").arg(kFolders * kFilesPerFolder).arg(kFolders);
    out << QStringLiteral("%1 %2 s; CPU %3 s\n")
               .arg(QStringLiteral("find -printf:"), -26)
               .arg(find.wall, 0, 'f', 3)
               .arg(find.cpu, 0, 'f', 3);
    out << line("listing alone:", listing, find);
    out << line("first scan (goal <= 2x):", first, find);
    out << line("rescan, nothing changed:", unchanged, find);
    out << line("forced rescan, unchanged:", forced, find);
    out << QStringLiteral("peak RSS: %1 MiB before scanning, %2 MiB at the end (goal < 150 MiB)\n")
               .arg(before / 1024)
               .arg(peakRssKb() / 1024);
    return 0;
}
