// A burst of event frames from the fake push server to a client of the push
// channel (the process-wide connection in its notification thread, the client
// in the main thread): the time from the burst's start until the last record
// has reached the client's callback, against a bare QJsonDocument parse of the
// same frames in one loop. The fake service runs in a thread of its own and
// sends frames made beforehand, while the client reads. Peak memory of the
// whole process (the server's side included). Run at a tenth and at the full
// count to show the scaling.
#include "benchusage.h"
#include "fakepushserver.h"
#include "fakeservice.h"
#include "push/hnote.h"
#include "tokensource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>

namespace {

class BenchTokens : public Hftp::TokenSource
{
public:
    void get(Callback done) override
    {
        QTimer::singleShot(0, &m_context, [done] { done(QStringLiteral("bench-token"), Error()); });
    }
    QString username() const override { return QStringLiteral("anna"); }

private:
    QObject m_context;
};

// The frames pushBurst sends, for the reference parse.
QList<QByteArray> sampleFrames(int count)
{
    QList<QByteArray> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QJsonObject d { { "FROM", QStringLiteral("/anna/Harvo/Sync/burst/%1.bin").arg(i) },
            { "md5", "0123456789abcdef0123456789abcdef" }, { "size", QString::number(i) },
            { "revision", "1" }, { "actorDevice", "OtherPC" } };
        const QJsonObject event { { "T", "PATH" }, { "ST", "NEW_UPLOAD" }, { "A", "anna" }, { "D", d },
            { "uuid", QUuid::createUuid().toString(QUuid::WithoutBraces) }, { "TS", "1767000000000" },
            { "U", "anna" } };
        frames << QJsonDocument(QJsonObject { { "EVENT", event } }).toJson(QJsonDocument::Compact);
    }
    return frames;
}

double referenceParse(const QList<QByteArray> &frames)
{
    QElapsedTimer clock;
    clock.start();
    int valid = 0;
    for (const QByteArray &frame : frames)
        valid += QJsonDocument::fromJson(frame).object().contains(QLatin1String("EVENT")) ? 1 : 0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (valid != frames.size())
        qFatal("reference parse failed");
    return seconds;
}

// Nanoseconds each live thread of the process has run, by name; from the
// scheduler's own count, finer than the clock ticks of /proc/.../stat.
std::map<QString, double> threadRunNs()
{
    std::map<QString, double> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll().trimmed());
        threads[name] += schedstat.readAll().split(' ').value(0).toDouble();
    }
    return threads;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int full = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    QTextStream out(stdout);

    QThread serviceThread;
    serviceThread.start();
    QObject inService;
    inService.moveToThread(&serviceThread);
    FakeService *service = nullptr;
    FakePushServer *push = nullptr;
    // Made in the service thread, deleted there.
    QMetaObject::invokeMethod(
        &inService,
        [&] {
            service = new FakeService;
            service->start(FakeService::Scheme::Http);
            push = new FakePushServer(service);
            push->addUser(QStringLiteral("anna"), QStringLiteral("bench-token"));
        },
        Qt::BlockingQueuedConnection);

    Hftp::set_token_source_factory([] { return std::make_unique<BenchTokens>(); });
    HNote::setup(QStringLiteral("Desktop_bench"), service->webSocketUrl().toString(), true);
    auto client = HNote::create();
    int received = 0;
    int target = 0;
    QEventLoop loop;
    bool subscribed = false;
    client->start(
        [&](std::shared_ptr<HNote::HNotification>) {
            if (++received == target)
                loop.quit();
        },
        [&](std::shared_ptr<HNote::subscription>) {
            subscribed = true;
            loop.quit();
        });
    // Stopped once subscribed: left running, it would end a later burst's loop
    // early on a slow run (under valgrind, say).
    QTimer subscribeGuard;
    subscribeGuard.setSingleShot(true);
    QObject::connect(&subscribeGuard, &QTimer::timeout, &loop, &QEventLoop::quit);
    subscribeGuard.start(10000);
    loop.exec();
    subscribeGuard.stop();
    if (!subscribed) {
        out << "no subscription\n";
        return 1;
    }

    for (int count : { full / 10, full }) {
        const QList<QByteArray> frames = sampleFrames(count);
        const double reference = referenceParse(frames);
        received = 0;
        target = count;
        QElapsedTimer clock;
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const std::map<QString, double> threadsBefore = threadRunNs();
        std::atomic<qint64> serverNs { 0 };
        // The frames are made beforehand, so the time is that of the way to
        // the client, not of the fake's JSON.
        QStringList texts;
        for (const QByteArray &frame : frames)
            texts << QString::fromUtf8(frame);
        clock.start();
        QMetaObject::invokeMethod(push, [push, texts, &serverNs, &clock] {
            for (const QString &text : texts)
                push->sendText(text);
            serverNs = clock.nsecsElapsed();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(120000);
        loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        QStringList perThread;
        for (const auto &thread : threadRunNs()) {
            const auto before = threadsBefore.find(thread.first);
            const double ns = thread.second - (before == threadsBefore.end() ? 0 : before->second);
            if (ns >= 1e5)
                perThread << QStringLiteral("%1 %2 s").arg(thread.first).arg(ns / 1e9, 0, 'f', 4);
        }
        out << QStringLiteral(
            "%1 frames: reference parse %2 s, last record at the client %3 s: %4x; %5 us per frame; "
            "received %6; the server had built and queued them at %8 s; CPU of all threads %9 s; "
            "peak RSS %7 MiB; by thread: %10\n")
                   .arg(count)
                   .arg(reference, 0, 'f', 4)
                   .arg(seconds, 0, 'f', 4)
                   .arg(seconds / reference, 0, 'f', 2)
                   .arg(seconds / count * 1e6, 0, 'f', 1)
                   .arg(received)
                   .arg(peakRssKb() / 1024)
                   .arg(serverNs / 1e9, 0, 'f', 4)
                   .arg(cpu, 0, 'f', 3)
                   .arg(perThread.join(QStringLiteral(", ")));
        out.flush();
    }
    client.reset();
    HNote::shutdown();
    QMetaObject::invokeMethod(
        &inService,
        [&] {
            delete push;
            delete service;
        },
        Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return 0;
}
