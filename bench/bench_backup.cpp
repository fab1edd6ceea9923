// A first backup of many small files with the real programs: the fake service
// program and HarvoClient set up unattended with its Documents folder, which
// holds the files before the client starts. Timed from the client's start
// until the service holds every file; the client's CPU time (user + system,
// all threads, start-up included) is divided by the files, and so is the scan
// worker thread's alone; each thread's CPU time is printed by name.
//
//     bench_backup [build folder] [files] [--http]
//     bench_backup [build folder] --large [MiB] [--http]
//
// Files of 200 bytes, 1,000 per folder (default 100,000 files). Over TLS with
// the fake's test CA unless --http. The programs are those of HARVO_CLIENT_BIN
// and HARVO_FAKESERVICE_BIN, else those of the build folder, where the homes
// go too. With HARVO_REFERENCE_CLIENT_BIN set (another build of the client),
// the same backup runs first with that program, and the ratios are printed.
// A run that does not end with every file held prints "FAILED" and the
// program exits with status 1.
//
// --large: one file of random bytes (1024 MiB unless given) is the folder's
// only file. Before the client starts, md5sum and curl -T (allocate, then the
// data request) send another file of the same size to the same fake; then the
// client backs its file up. The client's transfer runs from its allocate
// (which carries the checksum) until the fake holds the file; its checksum
// pass is in its time from the start. Either side whose file the fake does
// not end up holding, with its MD5 and size, prints "FAILED".
#include "../tests/e2e/backupfiles.h"
#include "../tests/e2e/clientprocess.h"
#include "../tests/e2e/fakeserviceprocess.h"
#include "benchusage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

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
    double scanCpuSeconds = 0; // the scan worker's thread alone
    QString threads; // CPU seconds of the client's threads, by name
    long peakRssKb = 0;
};

// The scan worker's thread carries its class's name, cut by the kernel to 15 bytes.
const QString kScanThread = QStringLiteral("ScanManagerWork");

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

// The client's threads' CPU seconds summed by name, largest first, and the
// scan thread's alone (-1 when no thread has its name).
double threadFigures(qint64 pid, QString *text)
{
    QMap<QString, double> byName;
    const QMap<int, ThreadCpu> threads = threadCpu(pid);
    for (const ThreadCpu &thread : threads)
        byName[thread.name] += thread.user + thread.system;
    QList<QPair<double, QString>> order;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        order.append({ it.value(), it.key() });
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &thread : qAsConst(order)) {
        if (thread.first >= 0.05)
            *text += QStringLiteral(" %1 %2 s,").arg(thread.second).arg(thread.first, 0, 'f', 1);
    }
    text->chop(1);
    return byName.value(kScanThread, -1);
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

// The fake service for one run, and the home of the client under test.
bool startService(const QString &clientBin, bool tls, FakeServiceProcess &service, ClientHome &home)
{
    qputenv("HARVO_CLIENT_BIN", clientBin.toLocal8Bit());
    if (!service.start(tls)) {
        out << "FAILED: the fake service did not start\n";
        return false;
    }
    if (tls)
        home.setExtraCa(service.caFile());
    return true;
}

// The client's unattended set-up against the service, its files then on disk.
bool setUpAccount(ClientHome &home, FakeServiceProcess &service)
{
    const int setUp = home.setUpUnattended(service.host());
    QSettings ini(home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    if (setUp != 0 || !ini.value(QStringLiteral("setup/completed")).toBool()) {
        out << "FAILED: the unattended set-up did not complete (exit " << setUp << ")\n"
            << home.log().right(4000) << "\n";
        return false;
    }
    ::sync();
    return true;
}

bool startClient(ClientHome &home, QProcess &client)
{
    // The client writes its log lines to its output too. Read as they come
    // and dropped (its log file holds them): a full pipe would stop the
    // client in the middle of a line until the next poll read it.
    QObject::connect(&client, &QProcess::readyRead, &client, [&client] { client.readAll(); });
    home.startClient(client);
    if (client.waitForStarted(10000))
        return true;
    out << "FAILED: the client did not start\n";
    return false;
}

// Polls come this far apart; the children's output is read meanwhile.
void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void endClient(QProcess &client)
{
    client.terminate();
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished(5000);
    }
}

Result runBackup(const QString &clientBin, int files, bool tls)
{
    Result result;
    FakeServiceProcess service;
    ClientHome home;
    if (!startService(clientBin, tls, service, home))
        return result;
    const QString root = home.path(QStringLiteral("Documents"));
    if (!makeFiles(root, files)) {
        out << "FAILED: cannot make the files in " << root << "\n";
        return result;
    }
    if (!setUpAccount(home, service))
        return result;

    QProcess client;
    QElapsedTimer clock;
    clock.start();
    if (!startClient(home, client))
        return result;
    const qint64 deadlineMs = 120000 + qint64(files) * 10;
    qint64 firstUploadMs = -1;
    qint64 lastTreeCheckMs = -10000;
    qint64 held = 0;
    bool done = false;
    while (!done && clock.elapsed() < deadlineMs && client.state() == QProcess::Running) {
        runEvents(200);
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
    result.scanCpuSeconds = threadFigures(client.processId(), &result.threads);
    result.peakRssKb = processPeakRssKb(client.processId());
    endClient(client);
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
    if (result.scanCpuSeconds < 0) {
        out << "FAILED: no thread named " << kScanThread << " among the client's:" << result.threads << "\n";
        return result;
    }
    result.ok = true;
    return result;
}

// A file of random bytes; its MD5 in hex, empty on failure.
QByteArray makeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QByteArray();
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qint64 done = 0; done < size; done += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const int n = int(qMin<qint64>(block.size(), size - done));
        if (file.write(block.constData(), n) != n)
            return QByteArray();
        hash.addData(block.constData(), n);
    }
    return hash.result().toHex();
}

// True when the fake's upload interface holds path with that MD5 and size.
bool holds(FakeServiceProcess &service, const QString &pathSuffix, const QByteArray &md5, qint64 size)
{
    const QString prefix
        = QString::fromLatin1(md5) + QLatin1Char(' ') + QString::number(size) + QLatin1Char(' ');
    for (const QString &line : service.view(QStringLiteral("/_fake/uploads"))) {
        if (line.startsWith(prefix) && line.endsWith(pathSuffix))
            return true;
    }
    return false;
}

struct Child
{
    bool ok = false;
    double seconds = 0;
    QByteArray output;
};

Child runChild(const QString &program, const QStringList &arguments)
{
    Child child;
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    child.ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    child.seconds = clock.nsecsElapsed() / 1e9;
    child.output = p.readAllStandardOutput();
    return child;
}

struct LargeResult
{
    bool ok = false;
    double md5sumSeconds = 0;
    double curlSeconds = 0; // allocate and data request
    double clientSeconds = 0; // client start until the fake holds the file
    double clientToAllocate = 0; // client start until its allocate
    double clientTransfer = 0; // allocate until the fake holds the file
    double clientCpu = 0;
    long clientPeakRssKb = 0;
};

LargeResult runLarge(const QString &clientBin, qint64 size, bool tls)
{
    LargeResult result;
    FakeServiceProcess service;
    ClientHome home;
    if (!startService(clientBin, tls, service, home))
        return result;
    const QString root = home.path(QStringLiteral("Documents"));
    const QString reference = home.path(QStringLiteral("curl-reference.bin"));
    QDir().mkpath(root);
    // Contents of their own: the fake stores content it already holds at once.
    const QByteArray clientMd5 = makeRandomFile(root + QStringLiteral("/big.bin"), size, 11);
    const QByteArray curlMd5 = makeRandomFile(reference, size, 12);
    if (clientMd5.isEmpty() || curlMd5.isEmpty()) {
        out << "FAILED: cannot write the files in " << home.path(QString()) << "\n";
        return result;
    }
    if (!setUpAccount(home, service))
        return result;

    // The reference: md5sum, then the allocate and curl -T of the data as the client sends them.
    const QString base = (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + service.host();
    QStringList common { QStringLiteral("-s"), QStringLiteral("-X"), QStringLiteral("POST"),
        QStringLiteral("-H"), QStringLiteral("Authorization: Bearer demo-access-token"), QStringLiteral("-H"),
        QStringLiteral("X-ID: 100000000001"), QStringLiteral("-H"),
        QStringLiteral("Accept: application/json"), QStringLiteral("-H"),
        QStringLiteral("X-Hfs-DeviceName-Base64: ")
            + QString::fromLatin1(QByteArray("bench-curl").toBase64()),
        QStringLiteral("-H"), QStringLiteral("Expect:") };
    if (tls)
        common << QStringLiteral("--cacert") << service.caFile();
    const Child md5sum = runChild(QStringLiteral("md5sum"), { reference });
    if (!md5sum.ok || !md5sum.output.startsWith(curlMd5)) {
        out << "FAILED: md5sum did not give the file's MD5\n";
        return result;
    }
    const QString stamp = QStringLiteral("2026-01-01T00:00:00+00:00");
    const QString remote = QStringLiteral("/hfs/bench-curl/Reference/curl-reference.bin");
    const QJsonObject body { { QStringLiteral("bytes"), double(size) }, { QStringLiteral("created"), stamp },
        { QStringLiteral("md5"), QString::fromLatin1(curlMd5) }, { QStringLiteral("modified"), stamp },
        { QStringLiteral("path"), remote } };
    QElapsedTimer curlClock;
    curlClock.start();
    const Child allocate = runChild(QStringLiteral("curl"),
        common
            + QStringList { QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                QStringLiteral("--data-binary"),
                QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                base + QStringLiteral("/files/v1/allocate") });
    const QString uploadUrl
        = QJsonDocument::fromJson(allocate.output).object().value(QStringLiteral("upload_url")).toString();
    if (!allocate.ok || uploadUrl.isEmpty()) {
        out << "FAILED: curl's allocate was not answered with an upload URL: " << allocate.output << "\n";
        return result;
    }
    const Child data = runChild(QStringLiteral("curl"),
        common
            + QStringList { QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-T"), reference,
                uploadUrl });
    result.curlSeconds = curlClock.nsecsElapsed() / 1e9;
    result.md5sumSeconds = md5sum.seconds;
    if (!data.ok || !holds(service, remote, curlMd5, size)) {
        out << "FAILED: the fake does not hold curl's upload\n";
        return result;
    }
    QFile::remove(reference);

    QProcess client;
    QElapsedTimer clock;
    clock.start();
    if (!startClient(home, client))
        return result;
    const qint64 deadlineMs = 120000 + size / (1 << 20) * 200;
    qint64 allocateMs = -1;
    qint64 heldMs = -1;
    while (heldMs < 0 && clock.elapsed() < deadlineMs && client.state() == QProcess::Running) {
        runEvents(20);
        if (allocateMs < 0) {
            // Curl's allocate is the first.
            if (uploadStat(service, QStringLiteral("allocates")) > 1)
                allocateMs = clock.elapsed();
            continue;
        }
        // The account's tree names the file once its data passed the fake's MD5
        // check (the uploads view hashes all it holds: too slow to poll).
        if (uploadStat(service, QStringLiteral("data-requests")) > 1
            && treeFiles(
                   service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")))
                    .value(QStringLiteral("/big.bin"))
                == QString::fromLatin1(clientMd5))
            heldMs = clock.elapsed();
    }
    result.clientCpu = processCpuSeconds(client.processId());
    result.clientPeakRssKb = processPeakRssKb(client.processId());
    // Curl's and the client's: anything sent twice shows here.
    out << "fake's counts: " << service.view(QStringLiteral("/_fake/uploadstats")).join(QStringLiteral(", "))
        << "\n";
    endClient(client);
    if (heldMs >= 0 && !holds(service, QStringLiteral("/big.bin"), clientMd5, size)) {
        out << "FAILED: the fake's tree names the client's file, but it does not hold its bytes\n";
        return result;
    }
    if (heldMs < 0) {
        out << "FAILED: the fake does not hold the client's file after " << clock.elapsed() / 1000.0
            << " s (allocate " << (allocateMs < 0 ? QStringLiteral("never seen") : QStringLiteral("seen"))
            << ", client " << (client.exitStatus() == QProcess::NormalExit ? "ran" : "crashed") << ")\n"
            << home.log().right(3000) << "\n";
        return result;
    }
    result.clientSeconds = heldMs / 1000.0;
    result.clientToAllocate = allocateMs / 1000.0;
    result.clientTransfer = (heldMs - allocateMs) / 1000.0;
    result.ok = true;
    return result;
}

int large(const QString &clientBin, qint64 mib, bool tls)
{
    const qint64 size = mib << 20;
    out << "one file of " << mib << " MiB, " << (tls ? "TLS" : "plain HTTP") << "; load average "
        << loadAverage() << "\n"
        << Qt::flush;
    const LargeResult r = runLarge(clientBin, size, tls);
    if (!r.ok)
        return 1;
    const double curlRate = mib / r.curlSeconds;
    const double clientRate = mib / r.clientTransfer;
    out << QStringLiteral("md5sum %1 s; curl -T (allocate and data) %2 s: %3 MiB/s; with md5sum %4 s\n")
               .arg(r.md5sumSeconds, 0, 'f', 2)
               .arg(r.curlSeconds, 0, 'f', 2)
               .arg(curlRate, 0, 'f', 1)
               .arg(r.md5sumSeconds + r.curlSeconds, 0, 'f', 2);
    out << QStringLiteral(
        "client: allocate %1 s after its start, held %2 s after it: %3 MiB/s, %4x curl -T; "
        "start to held %5 s: %6x curl's wall with md5sum; client CPU %7 s; peak RSS %8 MiB\n")
               .arg(r.clientToAllocate, 0, 'f', 2)
               .arg(r.clientTransfer, 0, 'f', 2)
               .arg(clientRate, 0, 'f', 1)
               .arg(clientRate / curlRate, 0, 'f', 3)
               .arg(r.clientSeconds, 0, 'f', 2)
               .arg(r.clientSeconds / (r.md5sumSeconds + r.curlSeconds), 0, 'f', 3)
               .arg(r.clientCpu, 0, 'f', 1)
               .arg(r.clientPeakRssKb / 1024);
    out << "load average " << loadAverage() << "\n";
    return 0;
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
    out << QStringLiteral("%1: scan thread CPU %2 s: %3 ms per file; threads (CPU s):%4\n")
               .arg(label)
               .arg(r.scanCpuSeconds, 0, 'f', 2)
               .arg(r.scanCpuSeconds * 1000 / files, 0, 'f', 4)
               .arg(r.threads);
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool tls = args.removeAll(QStringLiteral("--http")) == 0;
    qint64 largeMib = 0;
    const int largeAt = args.indexOf(QStringLiteral("--large"));
    if (largeAt >= 0) {
        largeMib = 1024;
        if (largeAt + 1 < args.size() && args.at(largeAt + 1).toLongLong() > 0)
            largeMib = args.takeAt(largeAt + 1).toLongLong();
        args.removeAt(largeAt);
    }
    const QString build
        = QDir(args.value(0, QCoreApplication::applicationDirPath() + QStringLiteral("/.."))).absolutePath();
    const int files = args.value(1, QStringLiteral("100000")).toInt();
    if (files < 1) {
        out << "usage: bench_backup [build folder] [files] [--http]\n"
               "       bench_backup [build folder] --large [MiB] [--http]\n";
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
    if (largeMib > 0)
        return large(clientBin, largeMib, tls);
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
        out << QStringLiteral("client against the reference: %1x the scan thread's CPU per file\n")
                   .arg(result.scanCpuSeconds / reference.scanCpuSeconds, 0, 'f', 2);
    }
    out << "load average " << loadAverage() << "\n";
    return 0;
}
