// MD5 throughput of the checksummer against md5sum(1) on the same file, warm cache.
//   bench_checksum [folder] [MiB]
#include "benchusage.h"
#include "checksummer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>

namespace {

// Runs md5sum to its end with no time limit. The time includes starting the process; the digest is
// the 32 hex characters that open its output line.
double runMd5sum(const QString &path, QByteArray *digest)
{
    QElapsedTimer timer;
    timer.start();
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), { path });
    md5sum.waitForFinished(-1);
    const double s = timer.nsecsElapsed() / 1e9;
    *digest = md5sum.readAllStandardOutput().left(32);
    return s;
}

// Waits on the calling thread's event loop until the callback has run. The callback writes to
// locals by reference, so this must not return earlier. On an error the message takes the digest's
// place, so the comparison in main fails.
double runChecksummer(Hftp::Checksummer &checksummer, const QString &path, QByteArray *digest)
{
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    checksummer.request(path, [&](Hftp::ChecksumResult r) {
        *digest = r.error.code() == Error::NoError ? r.checksum.toLatin1() : r.error.message().toUtf8();
        done = true;
    });
    // Sleeps between events instead of spinning, so the wait takes no CPU from the hashing.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    const qint64 mib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024;
    const QString path = folder + QStringLiteral("/bench_checksum.bin");

    {
        // The scope closes the file, which flushes its last buffered bytes before md5sum first
        // reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out << "cannot write " << path << "\n";
            return 1;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (qint64 i = 0; i < mib; ++i) {
            // The range counts 32-bit words: 1,048,576 bytes are 262,144 of them.
            generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    Hftp::Checksummer checksummer;
    QByteArray reference;
    QByteArray ours;
    runMd5sum(path, &reference); // warms the cache
    double best = 1e9;
    double bestOurs = 1e9;
    for (int round = 0; round < 3; ++round) {
        best = qMin(best, runMd5sum(path, &reference));
        bestOurs = qMin(bestOurs, runChecksummer(checksummer, path, &ours));
    }
    QFile::remove(path);

    const double size = double(mib);
    out << "file                 " << mib << " MiB\n";
    out << "md5sum               " << QString::number(size / best, 'f', 1) << " MiB/s\n";
    out << "Checksummer          " << QString::number(size / bestOurs, 'f', 1) << " MiB/s\n";
    // Times, not rates, are divided, so above 1 means the checksummer is faster: 2.0 s for md5sum
    // against 1.6 s gives 1.250.
    out << "ratio (ours/md5sum)  " << QString::number(best / bestOurs, 'f', 3) << "\n";
    out << "digests equal        " << (reference == ours ? "yes" : "NO") << "\n";
    out << "peak RSS             " << peakRssKb() / 1024 << " MiB\n";
    // Differing digests exit with 2, an unwritable file with 1.
    return reference == ours ? 0 : 2;
}
