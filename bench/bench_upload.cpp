// Upload throughput of the uploader against curl(1) posting the same file to
// the same server, peak memory of the uploading process, and the rate of
// small files through the front end with its default concurrency.
//
//   bench_upload [--quick-ack] [folder] [MiB] [small files]
//   bench_upload --fake [folder] [small files]
//
// The sink keeps the kernel's delayed ACK, as a stock server does; with
// --quick-ack it acknowledges every segment at once (see uploadsink.h).
// With --fake the small files go to the fake service program instead, the
// whole way the client's uploads take (allocate, data, stored in its model).
// The folder must be an absolute path.

#include "benchusage.h"
#include "fakecertificates.h"
#include "frontend/uploadstub.h"
#include "records/root.h"
#include "records/uploadrecord.h"
#include "tlsconfig.h"
#include "tokensource.h"
#include "uploadsink.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

namespace {

// Hands out one fixed token, the same that main passes to the fake service with --token.
class FixedToken : public Hftp::TokenSource
{
public:
    void get(Callback done) override
    {
        // The zero timer delivers the token from the event loop, so the callback does not run
        // inside get itself.
        QTimer::singleShot(0, [done] { done(QStringLiteral("bench-token"), Error()); });
    }
    QString username() const override { return QStringLiteral("bench"); }
};

// Fills the file by repeating one pseudo-random block of 1 MiB. The fixed seed gives the same
// contents on every run. *md5 is set, as hex, only when everything was written.
bool writeFile(const QString &path, qint64 size, QByteArray *md5)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The last block is cut to what is left: for 1.5 MiB the loop writes 1 MiB, then 512 KiB. A
    // size of 0 leaves an empty file and the MD5 of no data.
    for (qint64 done = 0; done < size; done += block.size()) {
        const int n = int(qMin<qint64>(block.size(), size - done));
        // A short write, as on a full disk, counts as failure.
        if (f.write(block.constData(), n) != n)
            return false;
        // Hashing the bytes as they are written saves reading the file again.
        hash.addData(block.constData(), n);
    }
    *md5 = hash.result().toHex();
    return true;
}

struct Cost
{
    double seconds = 0;
    double cpu = 0; // of the child, user + system
};

// A child's wall and CPU time.
Cost runChild(const QString &program, const QStringList &arguments)
{
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. The difference is
    // therefore this child's own time, once waitForFinished has collected it; the server, still
    // running, does not show up in it.
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    p.waitForFinished(-1);
    return { timer.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore };
}

// Streams the file from disk as a real client would (-T), not read whole into memory first.
Cost curl(const QString &url, const QString &file)
{
    // -T alone would send a PUT, so -X makes it a POST. The empty "Expect:" removes that header,
    // so curl does not hold the body back for a 100 Continue. The test CA is named because the
    // server's certificate comes from it.
    return runChild(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
            FakeCertificates::caCertificatePath(), QStringLiteral("-H"),
            QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-H"),
            QStringLiteral("Expect:"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-T"),
            file, url });
}

// Runs the records through the front end; seconds until all are reported, and the failures.
QPair<double, int> upload(const QList<hupl::uploaddata_ptr> &records, bool post)
{
    // With post set the records go to post and must carry their md5; otherwise start takes them,
    // which includes the checksum stage. The timer covers handing over the records as well as the
    // transfers.
    auto stub = hupl::uploadstub::create();
    int done = 0;
    int failed = 0;
    QObject::connect(
        stub.get(), &hupl::uploadstub::finished, [&](const hupl::uploadrequest_ptr &, const Error &e) {
            ++done;
            failed += e.code() == Error::NoError ? 0 : 1;
        });
    QElapsedTimer timer;
    timer.start();
    for (const auto &r : records)
        post ? stub->post(r) : stub->start(r);
    // Ends only when finished was reported for each record, failed ones included; there is no
    // timeout. An empty list returns at once.
    while (done < records.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return { timer.nsecsElapsed() / 1e9, failed };
}

// Qt's own ceiling: the same POST from a plain file, no limiter, no uploader.
double plainQt(const QString &url, const QString &file)
{
    // A new manager for each call means a new connection, so the TLS handshake is part of the
    // time.
    QNetworkAccessManager network;
    QFile body(file);
    body.open(QIODevice::ReadOnly);
    QNetworkRequest request { QUrl(url) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // The body is to be read from disk while it is sent, not buffered whole; the length header
    // above gives its size up front.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = network.post(request, &body);
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The reply reads from body, so it is deleted before body goes out of scope.
    delete reply;
    return seconds;
}

// The server side, run as a child process of the benchmark. It prints its port as the first line,
// which the parent waits for, and then serves until it is killed.
int serve(bool quickAck)
{
    UploadSink sink(FakeCertificates::chain(FakeCertificates::Identity::Trusted),
        FakeCertificates::privateKey(FakeCertificates::Identity::Trusted), quickAck);
    if (!sink.listen(QHostAddress::LocalHost))
        return 1;
    // stdout is a pipe here; without the flush the port could stay in the buffer and the parent
    // would time out.
    QTextStream(stdout) << sink.serverPort() << "\n" << Qt::flush;
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    // Checked before anything else, because main starts this same program again with --serve.
    if (args.value(0) == QLatin1String("--serve"))
        return serve(args.value(1) == QLatin1String("--quick-ack"));
    const bool quickAck = args.value(0) == QLatin1String("--quick-ack");
    const bool fake = args.value(0) == QLatin1String("--fake");
    if (quickAck || fake)
        args.removeFirst();
    if (fake)
        args.insert(1, QStringLiteral("0"));
    const QString folder = args.value(0, QStringLiteral("/tmp"));
    const qint64 mib = args.value(1, QStringLiteral("1024")).toLongLong();
    const int smallCount = args.value(2, QStringLiteral("1000")).toInt();

    QFile ca(FakeCertificates::caCertificatePath());
    if (!ca.open(QIODevice::ReadOnly)) {
        out << "no test CA at " << FakeCertificates::caCertificatePath() << "\n";
        return 1;
    }
    TLSConfig tls(ca.readAll());
    tls.load();
    Hftp::set_token_source_factory([] { return std::make_unique<FixedToken>(); });

    QProcess server;
    // The child's stderr goes straight to ours, while its stdout is kept for reading the first
    // line below.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (fake) {
        server.start(QStringLiteral(HARVO_FAKESERVICE_BIN),
            { QStringLiteral("--token"), QStringLiteral("bench-token") });
    } else {
        // A separate process keeps the server's CPU time and memory out of the RUSAGE_SELF
        // figures. serve looks only for --quick-ack, so any other word there means delayed ACK.
        server.start(app.applicationFilePath(),
            { QStringLiteral("--serve"),
                quickAck ? QStringLiteral("--quick-ack") : QStringLiteral("--delayed-ack") });
    }
    if (!server.waitForReadyRead(10000)) {
        out << "server did not start\n";
        return 1;
    }
    const QString first = QString::fromUtf8(server.readLine().trimmed());
    // The sink prints just its port. The fake service prints a URL, of which the first three parts
    // between slashes are kept: the scheme, an empty part and the host with its port.
    const QString base = fake ? first.section(QLatin1Char('/'), 0, 2)
                              : QStringLiteral("https://localhost:%1").arg(first.toUInt());
    if (hupl::uploadstub::initialize(base + QStringLiteral("/files/v1/allocate")).code() != Error::NoError) {
        out << "uploader did not start\n";
        return 1;
    }
    hupl::uploadstub::update_config({ QStringLiteral("bench"), QStringLiteral("bench") });

    QDir work(folder + QStringLiteral("/bench_upload"));
    // Clears what an earlier run left behind. The whole bench_upload folder is deleted, here and
    // again at the end.
    work.removeRecursively();
    work.mkpath(QStringLiteral("."));
    const QString big = work.filePath(QStringLiteral("big.bin"));
    QByteArray md5;
    // Shifting by 20 turns MiB into bytes: 1024 becomes 1,073,741,824.
    if (!writeFile(big, mib << 20, &md5)) {
        out << "cannot write " << big << "\n";
        return 1;
    }
    const auto root = hupl::root::create(work.path(), QStringLiteral("/hfs/bench"));
    // Makes a new record for each upload, so the md5 set on the posted one cannot spare the other
    // run its checksum stage.
    auto bigRecord = [&] { return hupl::uploaddata::from_file(root, big)->set_tag(1); };

    out << (fake       ? "server                  fake service program\n"
            : quickAck ? "server                  sink, quick ACK\n"
                       : "server                  sink, delayed ACK\n");
    int failures = 0;
    if (!fake) {
        // Warm both sides, then the best of three each. CPU time is that of the
        // whole process (or child), so the checksum stage counts with the transfer.
        curl(base + QStringLiteral("/files/v1/upload/c"), big);
        // 1e9 is larger than any expected result, so the first run replaces it. Each minimum is
        // kept by itself: the best time and the best CPU figure may come from different runs.
        double bestCurl = 1e9;
        double bestPost = 1e9;
        double bestStart = 1e9;
        double bestQt = 1e9;
        double curlCpu = 1e9;
        double md5sumCpu = 1e9;
        double startCpu = 1e9;
        double qtCpu = 1e9;
        double postCpu = 1e9;
        QString startThreads;
        for (int run = 0; run < 3; ++run) {
            // The programs take turns within each run, so a slow spell of the machine does not hit
            // just one of them.
            const Cost c = curl(base + QStringLiteral("/files/v1/upload/c"), big);
            bestCurl = qMin(bestCurl, c.seconds);
            curlCpu = qMin(curlCpu, c.cpu);
            md5sumCpu = qMin(md5sumCpu, runChild(QStringLiteral("md5sum"), { big }).cpu);
            double cpuBefore = cpuSeconds(RUSAGE_SELF);
            bestQt = qMin(bestQt, plainQt(base + QStringLiteral("/files/v1/upload/q"), big));
            qtCpu = qMin(qtCpu, cpuSeconds(RUSAGE_SELF) - cpuBefore);
            auto posted = bigRecord();
            // With the checksum given, this run measures the transfer without the checksum stage.
            posted->md5 = QString::fromLatin1(md5);
            cpuBefore = cpuSeconds(RUSAGE_SELF);
            const auto p = upload({ posted }, true);
            postCpu = qMin(postCpu, cpuSeconds(RUSAGE_SELF) - cpuBefore);
            bestPost = qMin(bestPost, p.first);
            const auto threadsBefore = threadCpu();
            cpuBefore = cpuSeconds(RUSAGE_SELF);
            const auto s = upload({ bigRecord() }, false);
            const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
            // The thread list is kept together with the CPU total it belongs to, so the two
            // printed figures describe the same run.
            if (cpu < startCpu) {
                startCpu = cpu;
                startThreads = threadCpuSince(threadsBefore, mib / 1024.0);
            }
            bestStart = qMin(bestStart, s.first);
            failures += p.second + s.second;
        }
        // Read before the small files start. It is the highest value of the process so far, so the
        // plain Qt runs count in it too.
        const long bigPeak = peakRssKb() / 1024;
        const double gib = mib / 1024.0;
        out << "file                    " << mib << " MiB\n";
        // The ratios below divide curl's time by the other's, which compares speeds: 2.0 s for
        // curl and 2.5 s for the uploader give 0.800, or 80% of curl's rate.
        out << "curl -T                 " << QString::number(mib / bestCurl, 'f', 1) << " MiB/s\n";
        out << "Qt, plain file body     " << QString::number(mib / bestQt, 'f', 1) << " MiB/s  ratio "
            << QString::number(bestCurl / bestQt, 'f', 3) << "\n";
        out << "uploader, transfer      " << QString::number(mib / bestPost, 'f', 1) << " MiB/s  ratio "
            << QString::number(bestCurl / bestPost, 'f', 3) << "\n";
        out << "uploader, with checksum " << QString::number(mib / bestStart, 'f', 1) << " MiB/s  ratio "
            << QString::number(bestCurl / bestStart, 'f', 3) << "\n";
        // The uploader both hashes and sends, so it is set against md5sum and curl together. With
        // 2 s and 1 s for those and 2.4 s for the uploader the ratio is 0.80; below 1 the uploader
        // is cheaper.
        out << "CPU per GiB             md5sum " << QString::number(md5sumCpu / gib, 'f', 2) << " s + curl "
            << QString::number(curlCpu / gib, 'f', 2)
            << " s = " << QString::number((md5sumCpu + curlCpu) / gib, 'f', 2)
            << " s; uploader with checksum " << QString::number(startCpu / gib, 'f', 2) << " s: ratio "
            << QString::number(startCpu / (md5sumCpu + curlCpu), 'f', 2) << "\n";
        out << "  by thread (per GiB)  " << startThreads << "\n";
        out << "CPU per GiB, transfer   Qt, plain file body " << QString::number(qtCpu / gib, 'f', 2)
            << " s; uploader " << QString::number(postCpu / gib, 'f', 2) << " s; curl "
            << QString::number(curlCpu / gib, 'f', 2) << " s\n";
        out << "peak RSS (process)      " << bigPeak << " MiB\n";
    }
    QFile::remove(big);

    // Two sets of distinct contents, so a service that stores by content
    // (the fake does) cannot answer the second run from the first.
    auto writeSmall = [&](const QString &folder, char salt) {
        QList<hupl::uploaddata_ptr> records;
        work.mkpath(folder);
        for (int i = 0; i < smallCount; ++i) {
            const QString path = work.filePath(QStringLiteral("%1/f%2").arg(folder).arg(i));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            QByteArray data(4096, char('a' + i % 26));
            // Overwrites the first 9 bytes and keeps the size at 4096. File 42 with salt 's'
            // starts with "s00000042", followed by the letter 'q', since 42 % 26 is 16.
            data.replace(0, 9, salt + QByteArray::number(i).rightJustified(8, '0'));
            f.write(data);
            // Closed, and so flushed, before the record is made from it.
            f.close();
            records << hupl::uploaddata::from_file(root, path)->set_tag(2);
        }
        return records;
    };
    // The transfers alone first (checksums given), on other remote paths.
    QList<hupl::uploaddata_ptr> posted;
    const auto postRoot = hupl::root::create(work.path(), QStringLiteral("/hfs/bench-posted"));
    // Only the local paths of these records are used; the ones to upload are made anew under
    // postRoot.
    for (const auto &r : writeSmall(QStringLiteral("posted"), 'p')) {
        QFile f(r->local);
        f.open(QIODevice::ReadOnly);
        auto p = hupl::uploaddata::from_file(postRoot, r->local)->set_tag(3);
        // The checksum is computed here, before upload starts its timer.
        p->md5 = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
        posted << p;
    }
    const auto t = upload(posted, true);
    failures += t.second;
    out << "small files, transfer   " << smallCount << " x 4 KiB in " << QString::number(t.first, 'f', 2)
        << " s: " << QString::number(smallCount / t.first, 'f', 0) << " files/s\n";
    // The files are written while the argument is evaluated, so creating them is not timed.
    const auto s = upload(writeSmall(QStringLiteral("small"), 's'), false);
    failures += s.second;
    out << "small files             " << smallCount << " x 4 KiB in " << QString::number(s.first, 'f', 2)
        << " s: " << QString::number(smallCount / s.first, 'f', 0) << " files/s\n";
    out << "failures                " << failures << "\n";

    // The uploader is shut down while its server still runs; the server has no end of its own and
    // is killed after it.
    hupl::uploadstub::shutdown();
    work.removeRecursively();
    server.kill();
    server.waitForFinished();
    // Failed uploads from all uploader runs make the exit code 1.
    return failures ? 1 : 0;
}
