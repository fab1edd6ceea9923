// A first backup of many small files with the real programs: the fake service
// program and HarvoClient set up unattended with its Documents folder, which
// holds the files before the client starts. Timed from the client's start
// until the service holds every file; the client's CPU time (user + system,
// all threads, start-up included) is divided by the files.
//
//     bench_backup [build folder] [files] [--http]
//
// Files of 200 bytes, 1,000 per folder (default 100,000 files). Over TLS with
// the fake's test CA unless --http. The programs are those of HARVO_CLIENT_BIN
// and HARVO_FAKESERVICE_BIN, else those of the build folder, where the homes
// go too. With HARVO_REFERENCE_CLIENT_BIN set (another build of the client),
// the same backup runs first with that program, and the ratios are printed.
// A run that does not end with every file held prints "FAILED" and the
// program exits with status 1.
#include "../tests/e2e/backupfiles.h"
#include "../tests/e2e/clientprocess.h"
#include "../tests/e2e/fakeserviceprocess.h"
#include "benchusage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTextStream>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);

constexpr int kFileBytes = 200;
constexpr int kPerFolder = 1000;

struct Result
{
    bool ok = false;
    double seconds = 0; // client start until every file is held
    double fromFirstUpload = 0; // first allocate until every file is held
    double cpuSeconds = 0;
    long peakRssKb = 0;
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
        ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
        : QString();
}

long processPeakRssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

bool makeFiles(const QString &root, int files)
{
    QByteArray content(kFileBytes, 'x');
    for (int i = 0; i < files; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i / kPerFolder);
        if (i % kPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        // Contents of their own, so that nothing is told apart by checksum alone.
        const QByteArray number = QByteArray::number(i);
        content.replace(0, number.size() + 1, number + '\n');
        const QByteArray name = QFile::encodeName(folder + QStringLiteral("/f%1.txt").arg(i));
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        ::close(fd);
        if (!written)
            return false;
    }
    return true;
}

qint64 uploadStat(FakeServiceProcess &service, const QString &name)
{
    const QString prefix = name + QLatin1Char(' ');
    for (const QString &line : service.view(QStringLiteral("/_fake/uploadstats"))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).toLongLong();
    }
    return -1;
}

Result runBackup(const QString &clientBin, int files, bool tls)
{
    Result result;
    qputenv("HARVO_CLIENT_BIN", clientBin.toLocal8Bit());
    FakeServiceProcess service;
    if (!service.start(tls)) {
        out << "FAILED: the fake service did not start\n";
        return result;
    }
    ClientHome home;
    if (tls)
        home.setExtraCa(service.caFile());
    const QString root = home.path(QStringLiteral("Documents"));
    if (!makeFiles(root, files)) {
        out << "FAILED: cannot make the files in " << root << "\n";
        return result;
    }
    const int setUp = home.setUpUnattended(service.host());
    {
        QSettings ini(home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        if (setUp != 0 || !ini.value(QStringLiteral("setup/completed")).toBool()) {
            out << "FAILED: the unattended set-up did not complete (exit " << setUp << ")\n"
                << home.log().right(4000) << "\n";
            return result;
        }
    }
    ::sync();

    QProcess client;
    QElapsedTimer clock;
    clock.start();
    home.startClient(client);
    if (!client.waitForStarted(10000)) {
        out << "FAILED: the client did not start\n";
        return result;
    }
    const qint64 deadlineMs = 120000 + qint64(files) * 10;
    qint64 firstUploadMs = -1;
    qint64 lastTreeCheckMs = -10000;
    qint64 held = 0;
    bool done = false;
    while (!done && clock.elapsed() < deadlineMs && client.state() == QProcess::Running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(200);
        const qint64 allocates = uploadStat(service, QStringLiteral("allocates"));
        if (firstUploadMs < 0 && allocates > 0)
            firstUploadMs = clock.elapsed();
        // Every second once each file has been allocated, else every five.
        if (clock.elapsed() - lastTreeCheckMs < (allocates >= files ? 1000 : 5000))
            continue;
        lastTreeCheckMs = clock.elapsed();
        held = treeFiles(
            service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")))
                   .size();
        done = held >= files;
    }
    const qint64 endMs = clock.elapsed();
    result.cpuSeconds = processCpuSeconds(client.processId());
    result.peakRssKb = processPeakRssKb(client.processId());
    client.terminate();
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished(5000);
    }
    if (!done) {
        out << "FAILED: the service holds " << held << " of " << files << " files after " << endMs / 1000.0
            << " s (client " << (client.exitStatus() == QProcess::NormalExit ? "ran" : "crashed") << ")\n"
            << home.log().right(3000) << "\n";
        return result;
    }
    // The tree check that saw every file came up to a second and a poll
    // late: the figure errs on the slow side by at most that.
    result.seconds = endMs / 1000.0;
    result.fromFirstUpload = (endMs - firstUploadMs) / 1000.0;
    result.ok = true;
    return result;
}

void print(const QString &label, const Result &r, int files)
{
    out << QStringLiteral("%1: %2 files held %3 s after the start (%4 s after the first upload): "
                          "%5 files/s (%6 from the first upload); client CPU %7 s: %8 ms per file; "
                          "client peak RSS %9 MiB\n")
               .arg(label)
               .arg(files)
               .arg(r.seconds, 0, 'f', 1)
               .arg(r.fromFirstUpload, 0, 'f', 1)
               .arg(files / r.seconds, 0, 'f', 0)
               .arg(files / r.fromFirstUpload, 0, 'f', 0)
               .arg(r.cpuSeconds, 0, 'f', 1)
               .arg(r.cpuSeconds * 1000 / files, 0, 'f', 3)
               .arg(r.peakRssKb / 1024);
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool tls = args.removeAll(QStringLiteral("--http")) == 0;
    const QString build
        = QDir(args.value(0, QCoreApplication::applicationDirPath() + QStringLiteral("/.."))).absolutePath();
    const int files = args.value(1, QStringLiteral("100000")).toInt();
    if (files < 1) {
        out << "usage: bench_backup [build folder] [files] [--http]\n";
        return 2;
    }
    const QString clientBin = qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        ? build + QStringLiteral("/src/app/HarvoClient")
        : qEnvironmentVariable("HARVO_CLIENT_BIN");
    const QString referenceBin = qEnvironmentVariable("HARVO_REFERENCE_CLIENT_BIN");
    if (qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        qputenv("HARVO_FAKESERVICE_BIN",
            (build + QStringLiteral("/tests/support/fakeservice/harvo-fakeservice")).toLocal8Bit());
    for (const QString &program :
        { clientBin, referenceBin, qEnvironmentVariable("HARVO_FAKESERVICE_BIN") }) {
        if (!program.isEmpty() && !QFileInfo(program).isExecutable()) {
            out << "FAILED: no program at " << program << "\n";
            return 1;
        }
    }
    // The homes below the build folder, on its disk.
    qputenv("TMPDIR", build.toLocal8Bit());
    out << files << " files of " << kFileBytes << " bytes, " << (tls ? "TLS" : "plain HTTP")
        << "; load average " << loadAverage() << "\n"
        << Qt::flush;

    Result reference;
    if (!referenceBin.isEmpty()) {
        reference = runBackup(referenceBin, files, tls);
        if (!reference.ok)
            return 1;
        print(QStringLiteral("reference client"), reference, files);
    }
    const Result result = runBackup(clientBin, files, tls);
    if (!result.ok)
        return 1;
    print(QStringLiteral("client"), result, files);
    if (reference.ok) {
        out << QStringLiteral(
            "client against the reference: %1x the files per second, %2x the CPU per file\n")
                   .arg(reference.seconds / result.seconds, 0, 'f', 2)
                   .arg(result.cpuSeconds / reference.cpuSeconds, 0, 'f', 2);
    }
    out << "load average " << loadAverage() << "\n";
    return 0;
}
