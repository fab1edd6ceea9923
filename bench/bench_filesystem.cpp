// File-system helper figures against plain references: pathExists against one
// stat() per path, and the verified block copy against cp(1).
#include "benchusage.h"
#include "filecopy.h"
#include "filesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/stat.h>

namespace {

// Turns the timer's nanoseconds into seconds; the timer keeps running, so each figure is read
// straight after the work it covers.
double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const int count = 100000;

    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // Spreads the paths over 100 folders: i = 49999 gives d99/f49999 and i = 50000 gives
        // d0/f50000.
        const QString path = dir.filePath(QStringLiteral("d%1/f%2").arg(i % 100).arg(i));
        // Only the first half is created. Every folder exists by then, so a path of the second
        // half fails on its last component and not on a missing folder.
        if (i < count / 2) {
            QDir().mkpath(dir.filePath(QStringLiteral("d%1").arg(i % 100)));
            QFile(path).open(QIODevice::WriteOnly);
        }
        paths << path;
    }
    QElapsedTimer timer;
    for (const QString &path : qAsConst(paths))
        pathExists(path); // warm the caches for both runs
    timer.start();
    int found = 0;
    for (const QString &path : qAsConst(paths))
        found += pathExists(path) ? 1 : 0;
    const double helper = seconds(timer);
    timer.restart();
    int reference = 0;
    for (const QString &path : qAsConst(paths)) {
        // The name is encoded inside the timed loop, so the reference pays for the conversion from
        // QString as well as for the stat() call.
        struct stat info = {};
        reference += ::stat(QFile::encodeName(path).constData(), &info) == 0 ? 1 : 0;
    }
    const double plain = seconds(timer);
    // Both counts are printed so that a disagreement shows; with all files created, each is 50000.
    // A ratio above 1 means the helper took longer.
    out << "pathExists: " << count << " paths (" << found << " existing, stat found " << reference
        << "), ratio to stat " << helper / plain << "\n";

    const qint64 size = qint64(256) * 1024 * 1024;
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    {
        // The inner scope closes the file, which flushes its buffer, before either copy reads it.
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(1048576, 'b');
        for (qint64 written = 0; written < size; written += block.size())
            file.write(block);
    }
    for (const qint64 blockSize : { qint64(4096), qint64(1048576) }) {
        const QString target = dir.filePath(QStringLiteral("copy.bin"));
        // Removed before the clock restarts, so each block size writes a new file and the removal
        // is not timed.
        QFile::remove(target);
        timer.restart();
        const bool ok = platform::copyFileContents(source, target, blockSize).ok;
        const double copy = seconds(timer);
        const QString cpTarget = dir.filePath(QStringLiteral("cp.bin"));
        QFile::remove(cpTarget);
        timer.restart();
        // Blocks until cp has exited, so the reference time includes starting the process.
        QProcess::execute(QStringLiteral("cp"), { source, cpTarget });
        const double cp = seconds(timer);
        out << "copy of 256 MiB in " << blockSize << "-byte blocks: " << (ok ? "ok" : "FAILED")
            << ", ratio to cp " << copy / cp << "\n";
    }
    out << "peak RSS " << peakRssKb() << " KiB\n";
    return 0;
}
