// Change arrival in two-way sync, with the real programs: the fake service
// program (push channel on its main port) and HarvoClient set up unattended
// with a sync folder. Once the client's first confirmation is done and both
// sides hold the same tree, changes are made one at a time: local ones in the
// sync folder (new small files and edits of them), each timed from the write
// until the service's tree holds the new content, then the same made on the
// service by another device, each timed from the POST until the file is on
// disk with the new content.
//
//     bench_syncarrival [build folder] [changes] [--back-to-back] [--trace]
//
// The programs are those of HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN, else
// those of the build folder (default: the one this program was built in),
// where the client's home goes too. Each change waits a pause of its own
// first; --back-to-back makes it as soon as the one before arrived. --trace
// runs the client at trace level and tells from its log where changes waited.
#include "../tests/e2e/backupfiles.h"
#include "../tests/e2e/clientprocess.h"
#include "../tests/e2e/fakeserviceprocess.h"
#include "benchusage.h"
#include "lowdelaysockets.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSettings>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

QTextStream out(stdout);

constexpr int kPollMs = 5;
// A change that has not arrived by then is counted as lost.
constexpr int kArrivalLimitMs = 120000;

QString md5Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// The write of a local change (the tests' writeFile verifies instead).
bool writeContent(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A change of the demo account's sync folder as another device makes it.
QString fakeChange(const QString &action, const QString &path)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("user"), QStringLiteral("demo"));
    q.addQueryItem(QStringLiteral("device"), QStringLiteral("Harvo"));
    q.addQueryItem(QStringLiteral("mountpoint"), QStringLiteral("Sync"));
    q.addQueryItem(QStringLiteral("path"), path);
    return QStringLiteral("/_fake/") + action + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
}

// "path -> md5" of the service's files ("md5 deleted" for deleted ones).
QMap<QString, QString> serviceFiles(FakeServiceProcess &service)
{
    return treeFiles(service.view(QStringLiteral("/_fake/tree?user=demo&device=Harvo&mountpoint=Sync")));
}

// Polls until done() holds or ms pass, serving this thread's events between polls.
template <typename Done> bool waitFor(Done done, int ms, int pollMs = kPollMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, pollMs);
        QThread::msleep(pollMs);
    }
    return true;
}

QString loadAverage()
{
    return QString::fromLatin1(readFile(QStringLiteral("/proc/loadavg"))).section(QLatin1Char(' '), 0, 2);
}

struct Change
{
    QString path;
    QByteArray content;
    bool edit = false;
    QDateTime made; // local time, as the client's log writes it
    qint64 arrivalMs = -1; // -1: did not arrive within the limit
};

// The change to make at step i below folder: new files at even steps, at odd
// ones a new content of the file the step before made.
Change nextChange(const QString &folder, int i, const char *side)
{
    Change change;
    change.edit = i % 2 == 1;
    change.path
        = QStringLiteral("%1/file-%2.txt").arg(folder).arg(change.edit ? i - 1 : i, 3, 10, QLatin1Char('0'));
    change.content = QStringLiteral("%1 change %2%3\n")
                         .arg(QLatin1String(side))
                         .arg(i)
                         .arg(change.edit ? QStringLiteral(", an edit") : QString())
                         .toUtf8();
    return change;
}

// "p50 X ms, p99 Y ms, min, max" of times, by nearest rank.
QString figures(std::vector<qint64> times)
{
    if (times.empty())
        return QStringLiteral("none");
    std::sort(times.begin(), times.end());
    auto rank = [&times](double p) {
        const size_t index = size_t(std::ceil(p * double(times.size())));
        return times[std::min(times.size(), std::max<size_t>(index, 1)) - 1];
    };
    return QStringLiteral("p50 %1 ms, p99 %2 ms, min %3 ms, max %4 ms")
        .arg(rank(0.5))
        .arg(rank(0.99))
        .arg(times.front())
        .arg(times.back());
}

void report(const char *direction, const std::vector<Change> &changes)
{
    std::vector<qint64> times;
    for (const Change &change : changes) {
        if (change.arrivalMs >= 0)
            times.push_back(change.arrivalMs);
    }
    out << direction << ": " << times.size() << " of " << changes.size() << " arrived, " << figures(times)
        << "\n";
    for (const Change &change : changes) {
        if (change.arrivalMs < 0)
            out << "  lost: " << change.path << (change.edit ? " (edit)" : " (new)") << "\n";
    }
}

struct LogLine
{
    QDateTime at;
    QString text;
};

// The client's log, older rolled files first.
std::vector<LogLine> clientLog(const ClientHome &home)
{
    std::vector<LogLine> lines;
    for (int index = 5; index >= 0; --index) {
        const QString name = home.logFolder() + QStringLiteral("/harvo.log")
            + (index ? QStringLiteral(".%1").arg(index) : QString());
        for (const QString &line : QString::fromUtf8(readFile(name)).split(QLatin1Char('\n'))) {
            const QDateTime at
                = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            if (at.isValid())
                lines.push_back({ at, line.mid(24) });
        }
    }
    return lines;
}

// Milliseconds from the change to the first log line at or after it that
// holds every one of the words, or -1.
qint64 firstLine(const std::vector<LogLine> &log, const Change &change, const QStringList &words)
{
    const auto from = std::lower_bound(log.begin(), log.end(), change.made,
        [](const LogLine &line, const QDateTime &at) { return line.at < at; });
    for (auto it = from; it != log.end(); ++it) {
        if (std::all_of(
                words.begin(), words.end(), [&it](const QString &word) { return it->text.contains(word); }))
            return change.made.msecsTo(it->at);
    }
    return -1;
}

// Where the changes waited, read from the client's trace lines.
void printSplit(const ClientHome &home, const std::vector<Change> &local, const std::vector<Change> &remote)
{
    const std::vector<LogLine> log = clientLog(home);
    std::vector<qint64> pipeline;
    std::vector<qint64> after;
    std::vector<qint64> blockedArrival;
    for (const Change &change : local) {
        const QString path = QStringLiteral("/Sync") + change.path + QLatin1Char(']');
        const qint64 ready = firstLine(log, change, { QStringLiteral("FSEventsWatch - Ready"), path });
        if (ready < 0 || change.arrivalMs < 0)
            continue;
        const qint64 blocked = firstLine(log, change, { QStringLiteral("Event blocked"), path });
        if (blocked >= 0 && blocked <= change.arrivalMs) {
            blockedArrival.push_back(change.arrivalMs);
            continue;
        }
        pipeline.push_back(ready);
        after.push_back(change.arrivalMs - ready);
    }
    out << "local -> service, from the client's log:\n"
        << "  write until the pipeline hands the event on: " << figures(pipeline) << "\n"
        << "  from there until the service holds it: " << figures(after) << "\n"
        << "  edits whose event met the upload's block (edited while it went up) and waited for the block's "
           "retry: "
        << blockedArrival.size() << ", arrival " << figures(blockedArrival) << "\n";
    // What the client logged while the slowest local change was on its way.
    const auto slowest = std::max_element(local.begin(), local.end(),
        [](const Change &a, const Change &b) { return a.arrivalMs < b.arrivalMs; });
    if (slowest != local.end() && slowest->arrivalMs >= 0) {
        out << "  the slowest, " << slowest->path << ", " << slowest->arrivalMs
            << " ms; the log meanwhile:\n";
        int shown = 0;
        for (const LogLine &line : log) {
            const qint64 at = slowest->made.msecsTo(line.at);
            if (at >= 0 && at <= slowest->arrivalMs && ++shown <= 40)
                out << "    " << at << "  " << line.text.left(160) << "\n";
        }
    }
    std::vector<qint64> pushed;
    std::vector<qint64> written;
    for (const Change &change : remote) {
        const qint64 got = firstLine(log, change, { QStringLiteral("HSMW - Got"), md5Hex(change.content) });
        const qint64 done = firstLine(log, change,
            { QStringLiteral("files downloaded"), QStringLiteral("Completed:YES"), change.path });
        if (got >= 0)
            pushed.push_back(got);
        if (done >= 0)
            written.push_back(done);
    }
    out << "service -> local, from the client's log:\n"
        << "  POST until the client has the push notification: " << figures(pushed) << "\n"
        << "  POST until its download event is done: " << figures(written) << "\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool trace = args.removeAll(QStringLiteral("--trace")) > 0;
    const bool backToBack = args.removeAll(QStringLiteral("--back-to-back")) > 0;
    const QString build
        = QDir(args.value(0, QCoreApplication::applicationDirPath() + QStringLiteral("/.."))).absolutePath();
    const int count = args.value(1, QStringLiteral("100")).toInt();
    if (count < 2) {
        out << "usage: bench_syncarrival [build folder] [changes, at least 2] [--back-to-back] [--trace]\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN"))
        qputenv("HARVO_CLIENT_BIN", (build + QStringLiteral("/src/app/HarvoClient")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        qputenv("HARVO_FAKESERVICE_BIN",
            (build + QStringLiteral("/tests/support/fakeservice/harvo-fakeservice")).toLocal8Bit());
    for (const char *program : { "HARVO_CLIENT_BIN", "HARVO_FAKESERVICE_BIN" }) {
        if (!QFileInfo(QString::fromLocal8Bit(qgetenv(program))).isExecutable()) {
            out << "no program at " << qgetenv(program) << " (" << program << ")\n";
            return 1;
        }
    }
    // The client's home below the build folder, on its disk.
    qputenv("TMPDIR", build.toLocal8Bit());

    FakeServiceProcess service;
    if (!service.start()) {
        out << "the fake service did not start\n";
        return 1;
    }
    ClientHome home;
    QDir().mkpath(home.path(QStringLiteral("Documents")));
    const QString sync = home.path(QStringLiteral("Sync"));
    const int setUp = home.setUpUnattended(service.host(), QStringLiteral("bench-pc"), sync);
    {
        QSettings ini(home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        if (setUp != 0 || !ini.value(QStringLiteral("setup/completed")).toBool()) {
            out << "the unattended set-up did not complete (exit " << setUp << ")\n"
                << home.log().right(4000) << "\n";
            return 1;
        }
        if (trace)
            ini.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
    }
    // Something on each side for the first confirmation.
    writeContent(sync + QStringLiteral("/Seed/here.txt"), "made here before the start\n");
    service.post(fakeChange(QStringLiteral("put"), QStringLiteral("/Seed/there.txt")), "made elsewhere\n");

    QProcess client;
    home.startClient(client);
    if (!client.waitForStarted(10000)) {
        out << "the client did not start\n";
        return 1;
    }
    const bool confirmed = waitFor(
        [&home] {
            const QByteArray log = home.log();
            return log.contains("UP TO DATE as per") || log.contains("Completed confirm event")
                || log.contains("sync is not setup");
        },
        120000, 100);
    if (!confirmed || home.log().contains("sync is not setup")) {
        out << "the client's first confirmation did not end\n" << home.log().right(4000) << "\n";
        return 1;
    }
    QElapsedTimer settle;
    settle.start();
    if (!waitFor([&] { return folderFiles(sync).size() == 2 && folderFiles(sync) == serviceFiles(service); },
            120000, 50)) {
        out << "the two sides did not settle after the first confirmation\n";
        return 1;
    }
    out << "settled " << settle.elapsed() << " ms after the first confirmation; load average "
        << loadAverage() << "\n"
        << Qt::flush;

    const double cpuBefore = processCpuSeconds(client.processId());
    QElapsedTimer run;
    run.start();
    // A pause of its own before each change (fixed seed), so that changes
    // neither race the client's end of the one before nor keep one phase
    // against the pipeline's one-second drain.
    std::mt19937 random(39);
    std::uniform_int_distribution<int> pause(250, 1250);
    auto timeChange
        = [&](Change &change, const std::function<bool()> &make, const std::function<bool()> &arrived) {
              if (!backToBack) {
                  QEventLoop idle;
                  QTimer::singleShot(pause(random), &idle, &QEventLoop::quit);
                  idle.exec();
              }
              QElapsedTimer clock;
              change.made = QDateTime::currentDateTime();
              clock.start();
              if (!make())
                  return false;
              if (waitFor(arrived, kArrivalLimitMs))
                  change.arrivalMs = clock.elapsed();
              return true;
          };

    std::vector<Change> local;
    for (int i = 0; i < count; ++i) {
        Change change = nextChange(QStringLiteral("/Here"), i, "local");
        const QString md5 = md5Hex(change.content);
        if (!timeChange(
                change, [&] { return writeContent(sync + change.path, change.content); },
                [&] { return serviceFiles(service).value(change.path) == md5; })) {
            out << "cannot write " << sync << change.path << "\n";
            return 1;
        }
        local.push_back(change);
    }

    std::vector<Change> remote;
    std::vector<qint64> postMs;
    for (int i = 0; i < count; ++i) {
        Change change = nextChange(QStringLiteral("/There"), i, "service");
        const auto post = [&] {
            QElapsedTimer clock;
            clock.start();
            // The bench's own requests must not wait for delayed acknowledgements.
            platform::setLowDelayOnTcpSockets();
            const bool posted = service.post(fakeChange(QStringLiteral("put"), change.path), change.content);
            postMs.push_back(clock.elapsed());
            return posted;
        };
        if (!timeChange(change, post, [&] { return readFile(sync + change.path) == change.content; })) {
            out << "the fake service refused the put of " << change.path << "\n";
            return 1;
        }
        remote.push_back(change);
    }

    const double cpu = processCpuSeconds(client.processId()) - cpuBefore;
    const qint64 wall = run.elapsed();
    out << count << " changes each way, one at a time, "
        << (backToBack ? "each as soon as the one before arrived" : "each after a pause of 0.25 to 1.25 s")
        << ", " << (trace ? "trace" : "default") << " log level\n";
    report("local -> service", local);
    report("service -> local", remote);
    out << "  (the fake service answered the POSTs: " << figures(postMs) << ")\n";
    out << "client CPU " << QString::number(cpu, 'f', 2) << " s over "
        << QString::number(wall / 1000.0, 'f', 1) << " s of wall time; load average " << loadAverage()
        << "\n";
    if (trace) {
        printSplit(home, local, remote);
        const QString copy = build + QStringLiteral("/bench_syncarrival-client.log");
        QFile::remove(copy);
        QFile::copy(home.logFolder() + QStringLiteral("/harvo.log"), copy);
        out << "the client's log: " << copy << "\n";
    }
    out << Qt::flush;

    client.terminate();
    if (!client.waitForFinished(20000)) {
        client.kill();
        client.waitForFinished(5000);
    }
    return 0;
}
