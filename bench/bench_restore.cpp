// Restore jobs end to end inside the client's engine: a job of many small
// files and a job of one large file go through the job manager, the bus and
// the download queue to disk, against curl(1) fetching the same from the same
// server; files per second, throughput and peak memory.
//   bench_restore [folder] [files] [MiB]     defaults /tmp 10000 1024
#include "benchusage.h"
#include "fakecertificates.h"
#include "jobs/downloadjobstore.h"
#include "jobs/jobmanager.h"
#include "manager/downloadmanager.h"
#include "requestsettings.h"
#include "streamserver.h"
#include "tlsconfig.h"
#include "tokensource.h"
#include "toolrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <utility>

namespace {

// The callback runs inside get() itself, with a fixed token and no error, so no login or token
// request adds to the measured time.
class FixedToken : public Hftp::TokenSource
{
public:
    void get(Callback done) override { done(QStringLiteral("bench-token"), Error()); }
    QString username() const override { return QStringLiteral("bench"); }
};

// Runs in the child process that main() starts from this same executable with --serve and a file
// size. Listening without naming a port lets the system pick a free one. If listening fails, the
// child exits without printing a port, and main() reports that the server did not start.
int serve(qint64 size)
{
    StreamServer server(size, FakeCertificates::chain(FakeCertificates::Identity::Trusted),
        FakeCertificates::privateKey(FakeCertificates::Identity::Trusted));
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    // The port must leave this process before the event loop begins, because the parent waits at
    // most ten seconds for this line and builds its URLs from it.
    QTextStream(stdout) << server.serverPort() << "\n" << Qt::flush;
    return QCoreApplication::exec();
}

// Gives the path under the device folder, used both for the job's records and for curl's URLs, so
// the two fetch the same files. A folder holds 100 files: number 1234 of 10000 becomes
// Docs/d012/f01234.bin.
QString relative(int i, int files)
{
    return files == 1 ? QStringLiteral("Docs/big.bin")
                      : QStringLiteral("Docs/d%1/f%2.bin")
                            .arg(i / 100, 3, 10, QLatin1Char('0'))
                            .arg(i, 5, 10, QLatin1Char('0'));
}

struct Result
{
    double seconds = 0;
    Count completed;
    Count errors;
    long startPeakKb = 0; // before the engine starts: the job database written
};

// A job missing records would time a smaller restore than the one named.
void commitOrDie(DownloadJobStore &store)
{
    const Error err = store.commit();
    if (err.code() != Error::NoError)
        qFatal("job database not written: %s", qPrintable(err.message()));
}

// Runs one restore job of files × size bytes through the engine's managers;
// md5 is each file's digest, taken by the caller outside the measured time.
Result restore(const QString &data, const QString &target, int files, qint64 size, const QString &md5)
{
    DownloadJobDescription job;
    job.uri = QStringLiteral("/bench/PC/Docs");
    job.name = QStringLiteral("dljdb.bench%1.db").arg(files);
    job.path = target;
    // The suffix goes onto a name that already ends in .db, so a job of 10000 files is stored as
    // dljdb.bench10000.db.db.
    job.databasepath = data + QStringLiteral("/db/jobs/") + job.name + QStringLiteral(".db");
    QDir().mkpath(data + QStringLiteral("/db/jobs"));
    {
        // The inner block ends the store's life before the starting peak is read and the managers
        // are created.
        DownloadJobStore store(job);
        QList<DownloadJobDatabase::File> list;
        for (int i = 0; i < files; ++i) {
            // In batches: the whole list at once would add its megabytes to the client's peak.
            if (list.size() == 1000) {
                // The exchange hands over the full batch and leaves an empty list for the next
                // one. With 10000 files this happens nine times, at i = 1000, 2000 and so on up to
                // 9000.
                store.append(std::exchange(list, {}));
                commitOrDie(store);
            }
            DownloadJobDatabase::File f;
            f.relativeuri = relative(i, files);
            f.uri = QStringLiteral("/bench/PC/") + f.relativeuri;
            f.filename = f.relativeuri.section(QLatin1Char('/'), -1);
            // One digest fits every file of a job, since it is computed from the size alone and
            // all files of a job have the same size.
            f.checksum = md5;
            f.bytes = size;
            f.status = DownloadJobDatabase::Pending;
            f.revision = 1;
            f.modified = 1600000000;
            list.append(f);
        }
        // The last batch is still in the list when the loop ends, because a full list is only
        // written when another file follows it.
        store.append(list);
        commitOrDie(store);
        // Read after the last batch is committed, so that the job handed to the manager carries
        // the total of the complete list.
        job.total = store.description().total;
        store.database().close(false); // the file stays for the job manager
    }
    Result result;
    result.startPeakKb = peakRssKb();
    // BENCH_PARALLEL sets the first argument; unset, zero or not a number, it falls back to 6. The
    // curl reference stays at six transfers whatever the variable says, so another value compares
    // unequal settings.
    Downloadmanager downloads(
        qEnvironmentVariableIntValue("BENCH_PARALLEL") ? qEnvironmentVariableIntValue("BENCH_PARALLEL") : 6,
        0, data + QStringLiteral("/db"));
    Jobmanager jobs(data + QStringLiteral("/db"));
    // Each manager is subscribed to the other before either is started, so the exchange between
    // them is in place when the job arrives.
    downloads.subscribe(&jobs);
    jobs.subscribe(&downloads);
    QEventLoop loop;
    // No receiver object is given, so Qt calls the lambda directly in the thread that emits the
    // signal. It writes to result and loop by reference, and both must therefore outlive any
    // emission.
    QObject::connect(
        &jobs, &Jobmanager::download_job_completed, [&](Count c, Count e, DownloadJobDescription) {
            result.completed = c;
            result.errors = e;
            loop.quit();
        });
    downloads.start();
    jobs.start();
    QElapsedTimer timer;
    // Measured time runs from just before the job is added until the completion signal has ended
    // the loop. Starting and stopping the managers and writing the job database stay outside it.
    timer.start();
    jobs.addDownloadJob(job);
    loop.exec();
    result.seconds = timer.nsecsElapsed() / 1e9;
    jobs.stop(0);
    downloads.stop(0);
    return result;
}

// curl fetching the same files, six at a time as the queue does; a single
// file is then digested by md5sum(1), the other reference of a large file.
struct References
{
    ToolRun curl;
    ToolRun md5sum;
};

References curl(const QString &base, const QString &folder, int files)
{
    // The list of URLs goes through a config file because a command line is limited in length.
    // Each url line is followed by its own output line, and outputs are named by index, so a
    // single large file ends up as curl/0.
    QFile config(folder + QStringLiteral("/curl.cfg"));
    config.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int i = 0; i < files; ++i) {
        config.write(
            "url = \"" + base.toUtf8() + "/hfs/bench/PC/" + relative(i, files).toUtf8() + "?mode=bin\"\n");
        config.write("output = \"" + folder.toUtf8() + "/curl/" + QByteArray::number(i) + "\"\n");
    }
    config.close();
    // Made beforehand, since curl does not create missing output folders unless told to.
    QDir().mkpath(folder + QStringLiteral("/curl"));
    References r;
    r.curl = runTool(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
            QStringLiteral("6"), QStringLiteral("--cacert"), FakeCertificates::caCertificatePath(),
            QStringLiteral("-K"), config.fileName() });
    if (files == 1)
        r.md5sum = md5sum(folder + QStringLiteral("/curl/0"));
    // Deleted only after md5sum has read the file, and before the next round needs the space.
    QDir(folder + QStringLiteral("/curl")).removeRecursively();
    QFile::remove(config.fileName());
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments().mid(1);
    // Checked before anything else is set up, so that the child becomes a server and does not
    // start a benchmark of its own.
    if (args.size() == 2 && args.first() == QLatin1String("--serve"))
        return serve(args.at(1).toLongLong());
    const QString folder = args.value(0, QStringLiteral("/tmp"));
    const int files = args.value(1, QStringLiteral("10000")).toInt();
    // Converts MiB to bytes in 64 bits: 1024 shifted left by 20 is 1073741824.
    const qint64 bigSize = args.value(2, QStringLiteral("1024")).toLongLong() << 20;

    QFile ca(FakeCertificates::caCertificatePath());
    if (!ca.open(QIODevice::ReadOnly)) {
        out << "no test CA at " << FakeCertificates::caCertificatePath() << "\n";
        return 1;
    }
    TLSConfig tls(ca.readAll());
    tls.load();
    Hftp::set_token_source_factory([] { return std::make_unique<FixedToken>(); });
    Hftp::set_user_agent("bench");

    QString failure;
    struct Case
    {
        int files;
        qint64 size;
    };
    for (const Case &c : { Case { files, 4096 }, Case { 1, bigSize } }) {
        // The server has a process of its own so that its CPU time and memory stay out of the
        // client's figures, which are read for this process alone.
        QProcess server;
        // Only the error channel is passed through; standard output stays readable here, as it
        // carries the port.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(app.applicationFilePath(), { QStringLiteral("--serve"), QString::number(c.size) });
        if (!server.waitForReadyRead(10000)) {
            out << "server did not start\n";
            return 1;
        }
        const QString base = QStringLiteral("https://localhost:%1").arg(server.readLine().trimmed().toUInt());
        // Set again for each case, because each case starts a new server on a new port.
        Hftp::set_server_roots({ { "default", { { "default", base } } }, { "mode", { { "bin", base } } } });
        // The job database carries each file's digest: taken before the
        // client's clock starts, as the download benchmark takes it.
        const QString md5 = QString::fromLatin1(StreamServer::md5Of(c.size));
        // The large file alternates with its references twice, so that they share the same minutes.
        const int rounds = c.files == 1 ? 2 : 1;
        Result r;
        double cpu = 1e9;
        References best;
        // Starting values larger than any real measurement, so the first good round replaces them
        // through qMin. They remain only if every reference failed, and then failure is set as
        // well.
        best.curl.seconds = best.md5sum.seconds = best.curl.cpu = best.md5sum.cpu = 1e9;
        for (int round = 0; round < rounds; ++round) {
            // A new folder for each round keeps a second restore from finding the job database or
            // files of the first.
            QTemporaryDir work(folder + QStringLiteral("/bench_restore_XXXXXX"));
            // The CPU figure spans all of restore(), including writing the job database, whereas
            // Result::seconds covers only the job itself.
            const double cpuBefore = cpuSeconds(RUSAGE_SELF);
            const Result one = restore(work.filePath(QStringLiteral("data")),
                work.filePath(QStringLiteral("restored")), c.files, c.size, md5);
            cpu = qMin(cpu, cpuSeconds(RUSAGE_SELF) - cpuBefore);
            // The fastest round is kept, but a later round with errors replaces even a faster one,
            // so that its failed files show in the report.
            if (round == 0 || one.seconds < r.seconds || one.errors.count > 0)
                r = one;
            // Removed before curl runs, so the disk never has to hold the restored copy and curl's
            // copy together.
            QDir(work.filePath(QStringLiteral("restored"))).removeRecursively();
            const References ref = curl(base, work.path(), c.files);
            if (!ref.curl.ok) {
                // A failed reference would pass for a fast one.
                addFailure(
                    failure, QStringLiteral("curl exit %1 in round %2").arg(ref.curl.exitCode).arg(round));
                continue;
            }
            // md5sum prints the 32 hex digits of the digest first. Comparing them with the
            // expected digest shows that curl fetched the right bytes, which its exit code alone
            // does not.
            if (c.files == 1 && (!ref.md5sum.ok || ref.md5sum.output.left(32) != md5.toLatin1())) {
                addFailure(failure,
                    QStringLiteral("md5sum of curl's file %1 in round %2")
                        .arg(QString::fromLatin1(ref.md5sum.output.left(32)))
                        .arg(round));
                continue;
            }
            // Each minimum is taken separately, so the best time and the best CPU figure of a tool
            // may come from different rounds.
            best.curl.seconds = qMin(best.curl.seconds, ref.curl.seconds);
            best.curl.cpu = qMin(best.curl.cpu, ref.curl.cpu);
            best.md5sum.seconds = qMin(best.md5sum.seconds, ref.md5sum.seconds);
            best.md5sum.cpu = qMin(best.md5sum.cpu, ref.md5sum.cpu);
        }
        if (r.errors.count > 0 || r.completed.count != c.files)
            addFailure(
                failure, QStringLiteral("%1 of %2 files restored").arg(r.completed.count).arg(c.files));
        const double reference = best.curl.seconds;
        // The product is formed in floating point: 10000 files of 4096 bytes give 39.0625 MiB.
        const double mib = double(c.files) * c.size / (1 << 20);
        out << c.files << " x " << c.size << " bytes: " << r.completed.count << " restored, "
            << r.errors.count << " failed, " << QString::number(r.seconds, 'f', 2) << " s\n";
        if (c.files > 1) {
            out << "  files per second     " << QString::number(c.files / r.seconds, 'f', 0) << " (curl "
                << QString::number(c.files / reference, 'f', 0) << ", ratio "
                << QString::number(reference / r.seconds, 'f', 3) << ")\n";
            out << "  client CPU           " << QString::number(cpu, 'f', 2) << " s\n";
        } else {
            // The longer of the two times corresponds to the lower throughput. With curl at 4 s,
            // md5sum at 2 s and the restore at 5 s, the printed ratio is 4 / 5 = 0.800.
            const double bound = qMax(best.curl.seconds, best.md5sum.seconds);
            const double gib = mib / 1024;
            // Elapsed time is held against the slower tool only, but CPU time against both tools
            // added together.
            const double cpuRatio = cpu / (best.curl.cpu + best.md5sum.cpu);
            out << "  throughput           " << QString::number(mib / r.seconds, 'f', 1) << " MiB/s (curl "
                << QString::number(mib / reference, 'f', 1) << " MiB/s, ratio "
                << QString::number(reference / r.seconds, 'f', 3) << "; md5sum "
                << QString::number(mib / best.md5sum.seconds, 'f', 1) << " MiB/s)\n";
            out << "  ratio to min(curl, md5sum) " << QString::number(bound / r.seconds, 'f', 3)
                << " (goal >= 0.9)\n";
            out << "  CPU per GiB          client " << QString::number(cpu / gib, 'f', 2) << " s, curl "
                << QString::number(best.curl.cpu / gib, 'f', 2) << " s + md5sum "
                << QString::number(best.md5sum.cpu / gib, 'f', 2) << " s: ratio "
                << QString::number(cpuRatio, 'f', 2) << " (goal <= 1.3)\n";
        }
        // The peak belongs to the whole process and never falls, so the figures for the large file
        // include whatever the small files needed before it.
        out << "  peak memory so far   " << peakRssKb() / 1024 << " MiB (" << r.startPeakKb / 1024
            << " MiB before the job)\n"
            << Qt::flush;
        // serve() stays in its event loop and does not end by itself, so it is killed, then waited
        // for before its QProcess is destroyed.
        server.kill();
        server.waitForFinished();
    }
    // The figures have already been printed by now; the message and exit status 3 mark them as
    // unusable, while status 1 means that the set-up failed.
    if (!failure.isEmpty()) {
        out << "NOT MEASURED: " << failure << "\n";
        return 3;
    }
    return 0;
}
