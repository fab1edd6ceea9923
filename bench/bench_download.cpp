// Download throughput of the download task against curl(1) fetching the same
// URL from the same server, peak memory of the task, and the accuracy of the
// download rate controller.
//   bench_download [folder] [MiB]                  throughput and memory
//   bench_download --rate BYTES_PER_S [folder] [s] download rate accuracy over s seconds
//   bench_download --upload-rate BYTES_PER_S [folder] [s] the same for an upload
//   --parallel N before --rate or --upload-rate: N transfers share the limit
#include "benchusage.h"
#include "downloadratecontroller.h"
#include "downloadtask.h"
#include "fakecertificates.h"
#include "hnetworkaccessmanager.h"
#include "ratecontroller.h"
#include "requestsettings.h"
#include "streamserver.h"
#include "tlsconfig.h"
#include "tokensource.h"
#include "toolrun.h"
#include "uploaddevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QTextStream>

#include <algorithm>

namespace {

// Stands in for a login: get() calls done before it returns, with a constant token and an empty
// Error, so no token request adds to the measured time.
class FixedToken : public Hftp::TokenSource
{
public:
    void get(Callback done) override { done(QStringLiteral("bench-token"), Error()); }
    QString username() const override { return QStringLiteral("bench"); }
};

struct Run
{
    // Wall time from before the task is constructed until its finished signal has been seen. It is
    // 0 when start() reported an error, so it only means something together with error.
    double seconds = 0;
    Error error;
    QString threads; // CPU per GiB of each thread
};

// Runs one DownloadTask to its end by turning the event loop here, and returns its time, last
// error and CPU use per thread. A null throttle means that no rate controller is passed to the
// task.
Run download(const QString &target, qint64 size, const QByteArray &md5, Hftp::DownloadThrottle *throttle)
{
    QFile::remove(target);
    // Taken before the access manager and the task exist, so that CPU spent in threads they start
    // falls within the difference.
    const auto threadsBefore = threadCpu();
    // Declared before the task, which keeps using it through the pointer, so it is destroyed after
    // the task.
    HNetworkAccessManager access;
    Hftp::FileMetaData file;
    file.localPath = target;
    file.size = size;
    file.checksum = QString::fromLatin1(md5);
    file.modified = 1600000000;
    file.revision = 1;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Hftp::DownloadTask> task(new Hftp::DownloadTask(
        QStringLiteral("/bench/file"), file, 0, ServerPath(), &access, throttle, nullptr));
    bool finished = false;
    // The connection has no context object, so the lambda runs in the thread that emits the
    // signal. The plain bool relies on that being this thread.
    QObject::connect(task.get(), &Hftp::NetworkRequest::finished, [&finished] { finished = true; });
    const Error started = task->start();
    if (started.code() != Error::NoError)
        return { 0, started, QString() };
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Before the task and the access manager end their threads.
    const QString threads = threadCpuSince(threadsBefore, double(size) / (1 << 30));
    return { timer.nsecsElapsed() / 1e9, task->lastError(), threads };
}

// Writes to a file, as the task does, and checks the server against the test CA. Without --fail
// curl exits with 0 even on an HTTP error status, so callers must also check the size of the
// target.
ToolRun curl(const QUrl &url, const QString &target)
{
    return runTool(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("--cacert"), FakeCertificates::caCertificatePath(),
            QStringLiteral("-o"), target, url.toString() });
}

} // namespace

// The server runs in a child process, so that the figures (and peak memory)
// are those of the client side alone.
int serve(qint64 size)
{
    StreamServer server(size, FakeCertificates::chain(FakeCertificates::Identity::Trusted),
        FakeCertificates::privateKey(FakeCertificates::Identity::Trusted));
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    // The parent blocks until it can read this line, so it has to be flushed before the event loop
    // starts. It is how the parent learns the port.
    QTextStream(stdout) << server.serverPort() << "\n" << Qt::flush;
    return QCoreApplication::exec();
}

// Picks one of three measurements: upload at a limit, download at a limit, or unlimited throughput
// against curl and md5sum. The exit status is 0 for success, 1 when the setup failed, 2 when a
// transfer failed or came up short, and 3 when a reference run failed, so that there is nothing to
// compare with.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    // The child is this same executable. It branches off before the options are parsed, so it
    // never starts a server of its own.
    if (args.size() == 2 && args.first() == QLatin1String("--serve"))
        return serve(args.at(1).toLongLong());
    qint64 rate = 0;
    bool upload = false;
    int transfers = 1;
    if (args.size() >= 2 && args.first() == QLatin1String("--parallel")) {
        // toInt() gives 0 for text that is not a number, and qMax turns that into one transfer,
        // which also keeps the division by transfers valid.
        transfers = qMax(1, args.at(1).toInt());
        args = args.mid(2);
    }
    // Looked at after --parallel has been cut off the list, which is why --parallel has to come
    // first on the command line.
    if (args.size() >= 2
        && (args.first() == QLatin1String("--rate") || args.first() == QLatin1String("--upload-rate"))) {
        upload = args.first() == QLatin1String("--upload-rate");
        rate = args.at(1).toLongLong();
        args = args.mid(2);
    }
    const QString folder = args.value(0, QStringLiteral("/tmp"));
    // The second argument counts seconds when there is a rate and MiB when there is none, hence
    // the two defaults.
    const qint64 amount = args.value(1, rate ? QStringLiteral("10") : QStringLiteral("1024")).toLongLong();
    if (!rate)
        transfers = 1;
    // A limit of 1000000 B/s over 10 s gives 10000000 bytes, the amount that takes just the
    // requested time at the limit. Without a rate, 1024 MiB shifted by 20 gives 1073741824 bytes.
    const qint64 size = rate ? rate * amount : amount << 20;
    // What each of the parallel transfers moves.
    const qint64 each = size / transfers;

    QFile ca(FakeCertificates::caCertificatePath());
    if (!ca.open(QIODevice::ReadOnly)) {
        out << "no test CA at " << FakeCertificates::caCertificatePath() << "\n";
        return 1;
    }
    // The TLS, token, user agent and server root settings are made before any branch creates its
    // access manager.
    TLSConfig tls(ca.readAll());
    tls.load();
    Hftp::set_token_source_factory([] { return std::make_unique<FixedToken>(); });
    Hftp::set_user_agent("bench");

    QProcess server;
    // Only stderr is forwarded to the terminal. The child's stdout stays readable here, since the
    // port arrives on it.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is given the size of one transfer, not the total, because each parallel download
    // fetches the whole body.
    server.start(app.applicationFilePath(), { QStringLiteral("--serve"), QString::number(each) });
    // Also returns false when the child exits without printing, as it does if it cannot listen.
    if (!server.waitForReadyRead(10000)) {
        out << "server did not start\n";
        return 1;
    }
    const quint16 port = quint16(server.readLine().trimmed().toUInt());
    const QString base = QStringLiteral("https://localhost:%1").arg(port);
    Hftp::set_server_roots({ { "default", { { "default", base } } }, { "mode", { { "bin", base } } } });
    // Computed here rather than from received data, so it can check both the task's download and
    // curl's file.
    const QByteArray md5 = StreamServer::md5Of(each);
    const QString target = folder + QStringLiteral("/bench_download.bin");
    const QString curlTarget = folder + QStringLiteral("/bench_download_curl.bin");

    int status = 0;
    if (upload) {
        // Each of the parallel uploads sends its share of the bytes from a file of its own.
        RateController limiter(6, rate); // outlives its devices
        std::vector<std::unique_ptr<Hftp::UploadDevice>> devices;
        for (int i = 0; i < transfers; ++i) {
            const QString path = target + QString::number(i);
            QFile data(path);
            data.open(QIODevice::WriteOnly | QIODevice::Truncate);
            // The block is repeated until the file holds each bytes, with the last write cut
            // short: a block of 4 bytes and a share of 10 give writes of 4, 4 and 2.
            const QByteArray b = StreamServer::block();
            for (qint64 done = 0; done < each; done += b.size())
                data.write(b.constData(), qMin<qint64>(b.size(), each - done));
            data.close();
            // Every device gets the same limiter, so the limit applies to the uploads together and
            // not to each one.
            devices.push_back(std::make_unique<Hftp::UploadDevice>(path, each, &limiter));
            devices.back()->open(QIODevice::ReadOnly);
        }
        // Declared after the devices, so it is destroyed before the devices its uploads read from.
        HNetworkAccessManager access;
        QNetworkRequest request(QUrl(base + QStringLiteral("/upload")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        request.setHeader(QNetworkRequest::ContentLengthHeader, each);
        // Started only now, so that writing the source files is not measured.
        QElapsedTimer timer;
        timer.start();
        std::vector<QNetworkReply *> replies;
        for (const auto &device : devices)
            replies.push_back(access.post_device(request, device.get()));
        // A null reply counts as done. Otherwise the loop below would wait for an upload that was
        // never started.
        const auto running = [&replies] {
            return std::any_of(
                replies.begin(), replies.end(), [](QNetworkReply *r) { return r && !r->isFinished(); });
        };
        while (running())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = timer.nsecsElapsed() / 1e9;
        QString result = QStringLiteral("ok");
        // Summed from what the devices handed out, so a failed upload still counts with the part
        // that was read.
        qint64 sent = 0;
        for (size_t i = 0; i < replies.size(); ++i) {
            sent += devices[i]->bytesRead();
            if (!replies[i])
                result = QStringLiteral("no reply");
            else if (replies[i]->error() != QNetworkReply::NoError)
                result = replies[i]->errorString();
        }
        // Compared with each * transfers and not with size, as the division may leave a remainder:
        // 10000000 bytes over 3 uploads are 3333333 each, 9999999 in all. An error already found
        // is kept, since it explains the shortfall.
        if (sent != each * transfers && result == QLatin1String("ok"))
            result = QStringLiteral("short: %1 bytes").arg(sent);
        const double achieved = sent / seconds;
        out << "upload limit         " << rate << " B/s, " << transfers << " upload(s)\n";
        out << "transfer             " << sent << " bytes in " << QString::number(seconds, 'f', 2) << " s\n";
        out << "achieved             " << QString::number(achieved, 'f', 0) << " B/s\n";
        // 1 means exactly at the limit, more means the limit was exceeded. For example, 10000000
        // bytes in 10.2 s are 980392 B/s, which at a limit of 1000000 gives 0.9804.
        out << "ratio (achieved/limit) " << QString::number(achieved / rate, 'f', 4) << "\n";
        out << "result               " << result << "\n";
        for (size_t i = 0; i < replies.size(); ++i) {
            if (replies[i])
                replies[i]->deleteLater();
            QFile::remove(target + QString::number(i));
        }
        status = result == QLatin1String("ok") ? 0 : 2;
    } else if (rate) {
        // The parallel downloads each fetch the server's body of size / N bytes.
        Hftp::DownloadRateController controller;
        // One controller serves all tasks, so they share the limit. It is running before the first
        // task starts, and it is declared ahead of the access manager and the tasks so that it
        // outlives both.
        controller.start_period_timer(rate);
        HNetworkAccessManager access;
        std::vector<std::unique_ptr<Hftp::DownloadTask>> tasks;
        int finished = 0;
        QElapsedTimer timer;
        timer.start();
        Error error;
        for (int i = 0; i < transfers; ++i) {
            const QString path = target + QString::number(i);
            QFile::remove(path);
            Hftp::FileMetaData file;
            file.localPath = path;
            file.size = each;
            file.checksum = QString::fromLatin1(md5);
            file.modified = 1600000000;
            file.revision = 1;
            tasks.push_back(std::make_unique<Hftp::DownloadTask>(
                QStringLiteral("/bench/file"), file, 0, ServerPath(), &access, &controller, nullptr));
            QObject::connect(
                tasks.back().get(), &Hftp::NetworkRequest::finished, [&finished] { ++finished; });
            const Error started = tasks.back()->start();
            // A task that could not start is counted as finished here, so the loop below does not
            // wait for it. The other tasks still run to their end.
            if (started.code() != Error::NoError) {
                error = started;
                ++finished;
            }
        }
        while (finished < transfers)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = timer.nsecsElapsed() / 1e9;
        for (int i = 0; i < transfers; ++i) {
            // Keeps the first error found: one from start() wins over those of the finished tasks,
            // which are then taken in order of index.
            if (error.code() == Error::NoError)
                error = tasks[i]->lastError();
            QFile::remove(target + QString::number(i));
        }
        // The nominal amount, not a count of received bytes, so the rate printed below holds only
        // when the result is ok.
        const qint64 total = each * transfers;
        const double achieved = total / seconds;
        out << "limit                " << rate << " B/s, " << transfers << " download(s)\n";
        out << "transfer             " << total << " bytes in " << QString::number(seconds, 'f', 2) << " s\n";
        out << "achieved             " << QString::number(achieved, 'f', 0) << " B/s\n";
        out << "ratio (achieved/limit) " << QString::number(achieved / rate, 'f', 4) << "\n";
        out << "result               " << (error.code() == Error::NoError ? "ok" : error.message()) << "\n";
        status = error.code() == Error::NoError ? 0 : 2;
    } else {
        const QUrl url(base + QStringLiteral("/hfs/bench/file?mode=bin&revision=1"));
        curl(url, curlTarget); // warms up both sides
        // These start far above any real reading, so the first good round replaces them and the
        // lowest of three rounds remains. Taking the minimum drops rounds slowed by other load.
        double bestCurl = 1e9;
        double bestMd5sum = 1e9;
        double bestOurs = 1e9;
        double curlCpu = 1e9;
        double md5sumCpu = 1e9;
        double oursCpu = 1e9;
        // The server's own CPU while it serves each client: near the wall
        // time, the server is what bounds the rate.
        double serverForCurl = 1e9;
        double serverForOurs = 1e9;
        QString oursThreads;
        QString failure;
        Error error;
        // Alternating, so that each reference shares the load of the minutes the task runs in.
        for (int round = 0; round < 3; ++round) {
            // The server process lives through all rounds, so its CPU time has to be taken as a
            // difference around each client's transfer.
            double serverBefore = processCpuSeconds(server.processId());
            const ToolRun c = curl(url, curlTarget);
            serverForCurl = qMin(serverForCurl, processCpuSeconds(server.processId()) - serverBefore);
            const qint64 curlBytes = QFileInfo(curlTarget).size();
            // One MD5 stream over the same bytes, from the cache curl just filled.
            const ToolRun m = md5sum(curlTarget);
            if (!c.ok || curlBytes != size) {
                // A failed reference would pass for a fast one.
                addFailure(failure,
                    QStringLiteral("curl exit %1 with %2 bytes in round %3")
                        .arg(c.exitCode)
                        .arg(curlBytes)
                        .arg(round));
            } else if (!m.ok || m.output.left(32) != md5) {
                // md5sum prints 32 hex digits followed by the file name, so only the first 32
                // characters are compared. As in the branch above, a failed round leaves the best
                // figures untouched.
                addFailure(failure,
                    QStringLiteral("md5sum of curl's file %1 in round %2")
                        .arg(QString::fromLatin1(m.output.left(32)))
                        .arg(round));
            } else {
                bestCurl = qMin(bestCurl, c.seconds);
                curlCpu = qMin(curlCpu, c.cpu);
                bestMd5sum = qMin(bestMd5sum, m.seconds);
                md5sumCpu = qMin(md5sumCpu, m.cpu);
            }
            // Removed before the task runs, so that the two copies do not take up disk space at
            // the same time.
            QFile::remove(curlTarget);
            serverBefore = processCpuSeconds(server.processId());
            // RUSAGE_SELF covers all threads of this process but not its children, so curl, md5sum
            // and the server stay out of the task's figure.
            const double cpuBefore = cpuSeconds(RUSAGE_SELF);
            const Run run = download(target, size, md5, nullptr);
            const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
            serverForOurs = qMin(serverForOurs, processCpuSeconds(server.processId()) - serverBefore);
            // The thread breakdown is taken from the same round as the lowest CPU time, so the two
            // printed figures belong together.
            if (cpu < oursCpu) {
                oursCpu = cpu;
                oursThreads = run.threads;
            }
            if (run.error.code() != Error::NoError)
                error = run.error;
            bestOurs = qMin(bestOurs, run.seconds);
            QFile::remove(target);
        }
        const double mib = double(size) / (1 << 20);
        const double gib = mib / 1024;
        // The rate a download that checks its MD5 as it streams can reach: the slower of the two.
        const double bound = qMax(bestCurl, bestMd5sum);
        // With curl at 1.0 s, md5sum at 1.6 s and the task at 1.7 s, the bound is 1.6 s and the
        // ratio 0.94, which meets the goal of 0.9.
        const double ratio = bound / bestOurs;
        // The task both fetches and hashes, so it is held against the sum of the two tools: 2.76 s
        // against 0.8 s + 1.5 s gives 1.2.
        const double cpuRatio = oursCpu / (curlCpu + md5sumCpu);
        out << "file                 " << mib << " MiB\n";
        out << "curl                 " << QString::number(mib / bestCurl, 'f', 1) << " MiB/s\n";
        out << "md5sum               " << QString::number(mib / bestMd5sum, 'f', 1) << " MiB/s\n";
        out << "DownloadTask         " << QString::number(mib / bestOurs, 'f', 1) << " MiB/s\n";
        out << "ratio (ours/curl)    " << QString::number(bestCurl / bestOurs, 'f', 3) << "\n";
        out << "ratio (ours/min(curl, md5sum)) " << QString::number(ratio, 'f', 3) << " (goal >= 0.9)\n";
        out << "CPU per GiB          curl " << QString::number(curlCpu / gib, 'f', 2) << " s, md5sum "
            << QString::number(md5sumCpu / gib, 'f', 2) << " s, DownloadTask "
            << QString::number(oursCpu / gib, 'f', 2) << " s: ratio to curl + md5sum "
            << QString::number(cpuRatio, 'f', 2) << " (goal <= 1.3)\n";
        out << "  by thread (per GiB)" << oursThreads << "\n";
        out << "server CPU per GiB   serving curl " << QString::number(serverForCurl / gib, 'f', 2)
            << " s, serving DownloadTask " << QString::number(serverForOurs / gib, 'f', 2) << " s (wall "
            << QString::number(bestCurl / gib, 'f', 2) << " s and " << QString::number(bestOurs / gib, 'f', 2)
            << " s)\n";
        out << "result               " << (error.code() == Error::NoError ? "ok" : error.message()) << "\n";
        // A high-water mark of this process over all rounds. The server and the reference tools
        // run as processes of their own and do not count.
        out << "peak RSS (process)   " << peakRssKb() / 1024 << " MiB\n";
        // A failed reference makes the ratios meaningless, so no goals are judged and status 3
        // takes precedence over a failed download. A missed goal is only printed and does not
        // change the exit status.
        if (!failure.isEmpty()) {
            out << "NOT MEASURED: " << failure << "\n";
            status = 3;
        } else {
            out << "goals                " << (ratio >= 0.9 ? "rate met" : "rate NOT met") << ", "
                << (cpuRatio <= 1.3 ? "CPU met" : "CPU NOT met") << "\n";
            status = error.code() == Error::NoError ? 0 : 2;
        }
    }
    QFile::remove(target);
    QFile::remove(curlTarget);
    // The child sits in its event loop and does not end by itself. Waiting afterwards makes sure
    // it is gone before the QProcess is destroyed.
    server.kill();
    server.waitForFinished();
    return status;
}
