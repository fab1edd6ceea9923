// A first scan of a generated tree of 100,000 files in 1,000 folders, against
// find -printf '%s %T@\n' over the same tree; then rescans with nothing
// changed (the listing digests let unchanged folders skip their comparison,
// and a forced one compares every folder); peak memory of the whole run.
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

#include <sys/resource.h>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

long peakRssKb()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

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

double findSeconds(const QString &root)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), { root, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n") });
    find.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs one full scan and waits for its end.
double scanSeconds(ScanManagerWorker &worker, const std::function<void()> &start)
{
    QEventLoop loop;
    QObject::connect(&worker, &ScanManagerWorker::done, &loop, [&loop](int, int, int type) {
        if (type == ScanManagerWorker::FullScan)
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    start();
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e9;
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
    findSeconds(root); // warm the cache for both
    const double find = findSeconds(root);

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
    const double first = scanSeconds(worker, [&] { worker.loadMountpoint(mp); });
    const double unchanged = scanSeconds(worker, [&] { worker.loadMountpoint(mp); });
    const double forced = scanSeconds(worker, [&] { worker.scanMountpoint(mp); });
    worker.stop(false);

    out << QStringLiteral("%1 files in %2 folders\n").arg(kFolders * kFilesPerFolder).arg(kFolders);
    out << QStringLiteral("find -printf:              %1 s\n").arg(find, 0, 'f', 3);
    out << QStringLiteral("first scan:                %1 s, %2x find (goal <= 2x)\n")
               .arg(first, 0, 'f', 3)
               .arg(first / find, 0, 'f', 2);
    out << QStringLiteral("rescan, nothing changed:   %1 s, %2x find\n")
               .arg(unchanged, 0, 'f', 3)
               .arg(unchanged / find, 0, 'f', 2);
    out << QStringLiteral("forced rescan, unchanged:  %1 s, %2x find\n")
               .arg(forced, 0, 'f', 3)
               .arg(forced / find, 0, 'f', 2);
    out << QStringLiteral("peak RSS: %1 MiB before scanning, %2 MiB at the end (goal < 150 MiB)\n")
               .arg(before / 1024)
               .arg(peakRssKb() / 1024);
    return 0;
}
