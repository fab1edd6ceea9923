/*
 * Runs a MountpointWorker against a clock that the tests set by hand and records the signals it
 * sends. The tests cover weekly schedule windows, roots that vanish and return, presence checks
 * that hang, and the rescans of network folders. A typical test queues folders or schedules,
 * starts the worker, moves the clock and then polls until the expected event arrives. The signals
 * reach the recorder through the test thread's event loop, so they show up only during such a
 * wait. Window arithmetic and the scan planner are also tested directly, without a running worker.
 */
#include "filesystem.h"
#include "folders/mountpointscanplanner.h"
#include "folders/mountpointworker.h"

#include <QMutex>
#include <QWaitCondition>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Window = MountpointWorker::Window;

QDateTime local(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::LocalTime);
}

// Days run from 1 for Monday to 7 for Sunday, and an end earlier in the week than the start falls
// in the next week: period(6, 8, 1, 8) lasts from Saturday 8:00 to Monday 8:00.
HScheduler::HSchedulerPeriod period(int startDay, int startHour, int endDay, int endHour)
{
    HScheduler::HSchedulerPeriod p;
    p.start = { startDay, startHour, 0 };
    p.end = { endDay, endHour, 0 };
    p.mountpoint = 1;
    return p;
}

Window window(const QDateTime &start, const QDateTime &end)
{
    return { start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch() };
}

// What the worker reports, collected on the test's thread.
struct Recorder : QObject
{
    QStringList events;
    // Each announced window with its active flag, kept in order of arrival. Starts and stops go to
    // events instead, so tests can compare either list exactly.
    QList<QPair<Window, bool>> schedules;

    void watch(MountpointWorker *worker)
    {
        connect(worker, &MountpointWorker::schedule_started, this, [this] { events << "started"; });
        connect(worker, &MountpointWorker::schedule_stopped, this, [this] { events << "stopped"; });
        connect(
            worker, &MountpointWorker::next_schedule, this, [this](QPair<qint64, qint64> next, bool active) {
                schedules.append({ next, active });
            });
        connect(worker, &MountpointWorker::needs_scan, this,
            [this](int id) { events << QStringLiteral("scan %1").arg(id); });
        connect(worker, &MountpointWorker::disappeared, this,
            [this](int id) { events << QStringLiteral("gone %1").arg(id); });
        connect(worker, &MountpointWorker::reappeared, this,
            [this](int id) { events << QStringLiteral("back %1").arg(id); });
        connect(worker, &MountpointWorker::probed, this, [this](int id, bool exists, int) {
            answers << QStringLiteral("%1 %2").arg(id).arg(exists ? "here" : "absent");
        });
        connect(worker, &MountpointWorker::path_probed, this,
            [this](const QString &path, bool exists, const QString &canonical, int) {
                answers << QStringLiteral("%1 %2 %3").arg(path, exists ? "here" : "absent", canonical);
            });
    }
    // Presence answers are kept apart from events, so that tests comparing the whole events list
    // are not disturbed by them.
    QStringList answers;
    int count(const QString &event) const { return events.count(event); }
};

// The threads a presence check ran on, by kernel thread id: ids of ended
// threads are not handed out again soon, unlike pthread handles.
struct Threads
{
    // Called from the threads that run the checks while the test thread may be reading the count,
    // hence the mutex.
    void note()
    {
        QMutexLocker lock(&mutex);
        ids.insert(qint64(::syscall(SYS_gettid)));
    }
    int count()
    {
        QMutexLocker lock(&mutex);
        return ids.size();
    }
    QMutex mutex;
    QSet<qint64> ids;
};

struct WorkerStopper
{
    // A failed check returns from the test function at once. Stopping in the deleter ensures that
    // the worker is stopped before it is deleted on that path too.
    void operator()(MountpointWorker *worker) const
    {
        worker->stop(true);
        delete worker;
    }
};
using WorkerPtr = std::unique_ptr<MountpointWorker, WorkerStopper>;

// The presence of the root is read from disk here, so a test must create or leave out the
// directory before calling this. That starting value decides whether the first change is reported
// as gone or back.
Mountpoint folder(int id, const QString &path, int location = MountpointLocal)
{
    Mountpoint mp(QStringLiteral("F%1").arg(id), path, Mountpoint::BackupFolder);
    mp.id = id;
    mp.location = location;
    // What the manager knew of the root when it handed the folder over.
    mp.present = QFileInfo::exists(path);
    return mp;
}

} // namespace

class tst_MountpointWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void windows_data();
    void windows();
    void windowsOpenAndCloseEveryWeek_data();
    void windowsOpenAndCloseEveryWeek();
    void windowPassedUnseenIsFollowedByTheNext();
    void emptyScheduleReleasesWaitingFolders();
    void folderJoiningDuringPeriodIsStarted();
    void rootsComeAndGo();
    void startAndStopInOneStep();
    void hungRootCountsAsAbsent();
    void probeRunsOnOneThread();
    void networkFoldersAreRescanned();
    void plannerGoesByEachFoldersDueTime();

private:
    WorkerPtr makeWorker();
    // The worker's clock in milliseconds since the epoch. It is atomic because the test moves it
    // while the worker reads it, and shared because the clock function holds its own reference.
    std::shared_ptr<std::atomic<qint64>> m_now;
    Recorder *m_recorder = nullptr;
    std::unique_ptr<Recorder> m_recorderOwner;
};

void tst_MountpointWorker::initTestCase()
{
    // Berlin moves to summer time on 2026-03-29 and back on 2026-10-25.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the new zone. This must come before the first local time is
    // computed, as the expected windows depend on it.
    tzset();
}

void tst_MountpointWorker::init()
{
    // Every test begins on Monday, June 1 at 10:00 with an empty recorder, unless it sets the
    // clock itself before starting its worker.
    m_now = std::make_shared<std::atomic<qint64>>(local(6, 1, 10, 0).toMSecsSinceEpoch());
    m_recorderOwner = std::make_unique<Recorder>();
    m_recorder = m_recorderOwner.get();
}

WorkerPtr tst_MountpointWorker::makeWorker()
{
    WorkerPtr worker(new MountpointWorker);
    worker->setTickInterval(10);
    auto now = m_now;
    worker->setClock([now] { return now->load(); });
    m_recorder->watch(worker.get());
    return worker;
}

void tst_MountpointWorker::windows_data()
{
    QTest::addColumn<HScheduler::HSchedulerPeriod>("period");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");

    // 2026-06-01 is a Monday.
    const auto evening = period(1, 22, 1, 23);
    QTest::newRow("before") << evening << local(6, 1, 10, 0) << local(6, 1, 22, 0) << local(6, 1, 23, 0);
    QTest::newRow("inside") << evening << local(6, 1, 22, 30) << local(6, 1, 22, 0) << local(6, 1, 23, 0);
    // Once a window is over, the one a week later is given: at 23:30 on June 1 the answer is
    // already June 8.
    QTest::newRow("after") << evening << local(6, 1, 23, 30) << local(6, 8, 22, 0) << local(6, 8, 23, 0);
    const auto overnight = period(1, 22, 2, 6);
    QTest::newRow("overnight, in force")
        << overnight << local(6, 2, 3, 0) << local(6, 1, 22, 0) << local(6, 2, 6, 0);
    QTest::newRow("overnight, over") << overnight << local(6, 2, 7, 0) << local(6, 8, 22, 0)
                                     << local(6, 9, 6, 0);
    const auto weekend = period(6, 8, 1, 8);
    QTest::newRow("weekend, in force")
        << weekend << local(6, 7, 12, 0) << local(6, 6, 8, 0) << local(6, 8, 8, 0);
    QTest::newRow("weekend, over") << weekend << local(6, 8, 9, 0) << local(6, 13, 8, 0)
                                   << local(6, 15, 8, 0);
    // Start and end share a weekday, but the end hour is earlier, so the window runs almost a
    // week: Wednesday, June 3 at 18:00 to Wednesday, June 10 at 9:00.
    QTest::newRow("ends before it starts")
        << period(3, 18, 3, 9) << local(6, 3, 20, 0) << local(6, 3, 18, 0) << local(6, 10, 9, 0);
    // The clocks go forward during this night, so the window lasts seven hours, not eight. Adding
    // a fixed length to the start would end it at 7:00.
    QTest::newRow("into summer time")
        << period(6, 22, 7, 6) << local(3, 28, 12, 0) << local(3, 28, 22, 0) << local(3, 29, 6, 0);
    // The end does not belong to the window: at exactly Monday 0:00 the next one is due, from June
    // 12.
    QTest::newRow("weekend, at its end")
        << period(5, 22, 1, 0) << local(6, 8, 0, 0) << local(6, 12, 22, 0) << local(6, 15, 0, 0);
    // An invalid start stands for the expectation that no window is returned at all.
    QTest::newRow("invalid day") << period(-1, 8, 1, 9) << local(6, 1, 10, 0) << QDateTime() << QDateTime();
}

void tst_MountpointWorker::windows()
{
    QFETCH(HScheduler::HSchedulerPeriod, period);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);

    const QList<Window> windows = MountpointWorker::windowsAt({ period }, now.toMSecsSinceEpoch());
    if (!start.isValid()) {
        QVERIFY(windows.isEmpty());
        return;
    }
    QCOMPARE(windows.size(), 1);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(windows.first().first), start);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(windows.first().second), end);
}

void tst_MountpointWorker::windowsOpenAndCloseEveryWeek_data()
{
    QTest::addColumn<HScheduler::HSchedulerPeriod>("period");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");

    QTest::newRow("overnight") << period(1, 22, 2, 6) << local(6, 1, 22, 0) << local(6, 2, 6, 0);
    QTest::newRow("weekend") << period(6, 8, 1, 8) << local(6, 6, 8, 0) << local(6, 8, 8, 0);
    QTest::newRow("weekend into summer time")
        << period(6, 22, 1, 6) << local(3, 28, 22, 0) << local(3, 30, 6, 0);
    QTest::newRow("weekend into winter time")
        << period(6, 22, 1, 6) << local(10, 24, 22, 0) << local(10, 26, 6, 0);
}

void tst_MountpointWorker::windowsOpenAndCloseEveryWeek()
{
    QFETCH(HScheduler::HSchedulerPeriod, period);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);

    // One hour before the window opens, so the first announcement must name it as not yet active.
    m_now->store(start.addSecs(-3600).toMSecsSinceEpoch());
    WorkerPtr worker = makeWorker();
    worker->set_schedules({ period });
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->schedules.size(), 1, 10000);
    QCOMPARE(m_recorder->schedules.first(), qMakePair(window(start, end), false));

    for (int week = 0; week < 3; ++week) {
        // Adding days keeps the local hour, so the expected times stay at 22:00 and 6:00 across a
        // clock change, where adding multiples of 24 hours would shift them by one.
        const QDateTime open = start.addDays(7 * week);
        const QDateTime close = end.addDays(7 * week);
        m_now->store(open.addSecs(30).toMSecsSinceEpoch());
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("started"), week + 1, 10000);
        // The clock may pass the end only after the start was seen. A window that is jumped over
        // completely gives neither a start nor a stop.
        m_now->store(close.addSecs(30).toMSecsSinceEpoch());
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("stopped"), week + 1, 10000);
        const auto next = window(start.addDays(7 * (week + 1)), end.addDays(7 * (week + 1)));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->schedules.contains(qMakePair(next, false)), 10000);
    }
    QCOMPARE(m_recorder->count("started"), 3);
}

void tst_MountpointWorker::windowPassedUnseenIsFollowedByTheNext()
{
    // Friday 22:00 to Tuesday 06:00; the computer sleeps through whole periods.
    const auto weekend = period(5, 22, 2, 6);
    m_now->store(local(6, 4, 12, 0).toMSecsSinceEpoch());
    WorkerPtr worker = makeWorker();
    worker->set_schedules({ weekend });
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->schedules.size(), 1, 10000);
    QCOMPARE(m_recorder->schedules.first(), qMakePair(window(local(6, 5, 22, 0), local(6, 9, 6, 0)), false));

    // From Thursday, June 4 the clock jumps to Wednesday, June 10, past the whole window of June 5
    // to 9. The worker must go on to June 12 without reporting a start or stop for the missed one.
    m_now->store(local(6, 10, 12, 0).toMSecsSinceEpoch());
    const auto following = qMakePair(window(local(6, 12, 22, 0), local(6, 16, 6, 0)), false);
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->schedules.contains(following), 10000);
    QCOMPARE(m_recorder->events, QStringList());

    // Awake again on a Sunday, inside the period after the next.
    m_now->store(local(6, 21, 9, 0).toMSecsSinceEpoch());
    // June 21 lies in the window of June 19 to 23, and the announced one of June 12 to 16 was
    // slept through as well. Only the window now in force may start.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("started"), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->schedules.last().second, 10000);
    m_now->store(local(6, 23, 7, 0).toMSecsSinceEpoch());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("stopped"), 1, 10000);
    QCOMPARE(m_recorder->count("started"), 1);
}

void tst_MountpointWorker::emptyScheduleReleasesWaitingFolders()
{
    WorkerPtr worker = makeWorker();
    worker->set_schedules({ period(1, 22, 1, 23) });
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->schedules.size(), 1, 10000);
    QVERIFY(!m_recorder->schedules.last().second);

    worker->set_schedules({});
    // Taking all periods away counts as a start, although the old window was still twelve hours
    // off. Otherwise folders waiting for it would wait forever.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("started"), 1, 10000);
    QCOMPARE(m_recorder->schedules.last(), qMakePair(Window { 0, 0 }, false));

    // Without periods the clock passing the old window changes nothing.
    m_now->store(local(6, 1, 22, 30).toMSecsSinceEpoch());
    // That nothing happens cannot be polled for, so the worker gets a fixed time in which a wrong
    // event could still arrive.
    QTest::qWait(100);
    QCOMPARE(m_recorder->events, QStringList({ "started" }));
}

void tst_MountpointWorker::folderJoiningDuringPeriodIsStarted()
{
    QTemporaryDir dir;
    m_now->store(local(6, 1, 22, 10).toMSecsSinceEpoch());
    WorkerPtr worker = makeWorker();
    worker->set_schedules({ period(1, 22, 1, 23) });
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("started"), 1, 10000);

    const Mountpoint mp = folder(4, dir.path());
    worker->start_mountpoint(&mp);
    m_now->store(local(6, 1, 22, 20).toMSecsSinceEpoch());
    // The period had already been reported as started, and a folder that joins within it causes
    // one more report. The next move of the clock must not add a third.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("started"), 2, 10000);
    m_now->store(local(6, 1, 22, 30).toMSecsSinceEpoch());
    QTest::qWait(100);
    QCOMPARE(m_recorder->count("started"), 2);
}

void tst_MountpointWorker::rootsComeAndGo()
{
    QTemporaryDir dir;
    const QString usb = dir.path() + QStringLiteral("/usb");
    const QString later = dir.path() + QStringLiteral("/later");
    QVERIFY(QDir().mkpath(usb));
    WorkerPtr worker = makeWorker();
    const Mountpoint present = folder(1, usb);
    const Mountpoint absent = folder(2, later);
    worker->start_mountpoint(&present);
    worker->start_mountpoint(&absent);
    worker->start();

    // The clock stands still here; roots are tested when it moves on.
    const auto advance = [this] { m_now->fetch_add(600); };
    // The folder was recorded as present when it was made, so removing its directory is a change.
    // Folder 2 began as absent and therefore reports back without a gone before it.
    QVERIFY(QDir(usb).removeRecursively());
    // The comma expression moves the clock by 600 ms on every poll, so that the roots fall due for
    // a test again and again until the event comes.
    QTRY_VERIFY_WITH_TIMEOUT((advance(), m_recorder->events.contains("gone 1")), 10000);
    QVERIFY(QDir().mkpath(later));
    QTRY_VERIFY_WITH_TIMEOUT((advance(), m_recorder->events.contains("back 2")), 10000);
    QVERIFY(QDir().mkpath(usb));
    QTRY_VERIFY_WITH_TIMEOUT((advance(), m_recorder->events.contains("back 1")), 10000);
    // The roots were tested many times over, yet each change was reported just once and in the
    // order it was made.
    QCOMPARE(m_recorder->events, QStringList({ "gone 1", "back 2", "back 1" }));
}

void tst_MountpointWorker::startAndStopInOneStep()
{
    QTemporaryDir dir;
    const QString first = dir.path() + QStringLiteral("/first");
    const QString second = dir.path() + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    WorkerPtr worker = makeWorker();
    const Mountpoint a = folder(1, first);
    const Mountpoint b = folder(2, second);
    // Starts are taken before stops: a stays stopped. A start after a stop
    // replaces it: b ends active.
    worker->start_mountpoint(&a);
    worker->stop_mountpoint(&a);
    worker->stop_mountpoint(&b);
    worker->start_mountpoint(&b);
    // A null folder is accepted and must leave the two queued requests as they are.
    worker->stop_mountpoint(nullptr);
    worker->start();

    QVERIFY(QDir(first).removeRecursively());
    QVERIFY(QDir(second).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT((m_now->fetch_add(600), m_recorder->events.contains("gone 2")), 10000);
    // Folder 1 lost its directory too. The extra time would let a "gone 1" arrive if the worker
    // were still watching it.
    QTest::qWait(100);
    QCOMPARE(m_recorder->events, QStringList({ "gone 2" }));
}

void tst_MountpointWorker::hungRootCountsAsAbsent()
{
    QTemporaryDir dir;
    const QString healthy = dir.path() + QStringLiteral("/healthy");
    QVERIFY(QDir().mkpath(healthy));
    const QString dead = QStringLiteral("/net/dead/share");

    struct Gate
    {
        QMutex mutex;
        QWaitCondition opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto threads = std::make_shared<Threads>();
    WorkerPtr worker = makeWorker();
    worker->setProbeTimeout(1000);
    // Only the dead path blocks, until the gate opens. It then counts as present although nothing
    // exists there, which is what brings "back 1" later. The thread is noted before the wait, so
    // the hung one is counted as well.
    worker->setPresenceCheck([gate, dead, threads](const QString &path) {
        threads->note();
        if (path != dead)
            return pathExists(path);
        QMutexLocker lock(&gate->mutex);
        while (!gate->open)
            gate->opened.wait(&gate->mutex);
        return true;
    });
    Mountpoint share = folder(1, dead, MountpointRemote);
    // No such path exists, so folder() recorded it as absent. It has to start as present, or the
    // hanging check would change nothing and "gone 1" would never come.
    share.present = true;
    const Mountpoint local = folder(2, healthy);
    worker->start_mountpoint(&share);
    worker->start_mountpoint(&local);
    worker->start();

    QTRY_VERIFY_WITH_TIMEOUT((m_now->fetch_add(300), m_recorder->events.contains("gone 1")), 10000);
    // The other root is still watched while the test of the dead one hangs.
    QVERIFY(QDir(healthy).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT((m_now->fetch_add(300), m_recorder->events.contains("gone 2")), 10000);
    {
        // The flag is set under the mutex. Otherwise a check could read it as false, miss the
        // wake-up and then wait for good.
        QMutexLocker lock(&gate->mutex);
        gate->open = true;
    }
    gate->opened.wakeAll();
    QTRY_VERIFY_WITH_TIMEOUT((m_now->fetch_add(300), m_recorder->events.contains("back 1")), 10000);
    // The first answer of each root came, the hung one's as absent.
    QVERIFY(m_recorder->answers.contains("1 absent"));
    QVERIFY(m_recorder->answers.contains("2 here"));
    // The hung test kept its thread; one other served the rest.
    QCOMPARE(threads->count(), 2);
}

void tst_MountpointWorker::probeRunsOnOneThread()
{
    QTemporaryDir dir;
    const QString first = dir.path() + QStringLiteral("/first");
    const QString second = dir.path() + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    QVERIFY(QFile::link(first, dir.path() + QStringLiteral("/link")));
    auto threads = std::make_shared<Threads>();
    auto tests = std::make_shared<std::atomic<int>>(0);
    WorkerPtr worker = makeWorker();
    worker->setPresenceCheck([threads, tests](const QString &path) {
        threads->note();
        ++*tests;
        return pathExists(path);
    });
    const Mountpoint a = folder(1, first);
    const Mountpoint b = folder(2, second);
    worker->start_mountpoint(&a);
    worker->start_mountpoint(&b);
    worker->start();
    // Every 500 ms of the clock each root is tested again.
    QTRY_VERIFY_WITH_TIMEOUT((m_now->fetch_add(600), tests->load() >= 20), 10000);
    QCOMPARE(threads->count(), 1);
    QVERIFY(m_recorder->answers.contains("1 here"));
    QVERIFY(m_recorder->answers.contains("2 here"));
    // A path that is no root yet is asked the same way, with where it leads.
    worker->probe_path(dir.path() + QStringLiteral("/link"));
    worker->probe_path(dir.path() + QStringLiteral("/missing"));
    // Two answers come from the first tests of the roots and two from the paths asked for here.
    // The many repeated tests of the roots have added none.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->answers.size(), 4, 10000);
    QVERIFY(m_recorder->answers.contains(
        QStringLiteral("%1/link here %2").arg(dir.path(), QFileInfo(first).canonicalFilePath())));
    // A missing path has an empty canonical path, which leaves the blank at the end of the
    // expected text.
    QVERIFY(m_recorder->answers.contains(QStringLiteral("%1/missing absent ").arg(dir.path())));
    QCOMPARE(threads->count(), 1);
}

void tst_MountpointWorker::networkFoldersAreRescanned()
{
    const qint64 hour = 3600 * 1000;
    WorkerPtr worker = makeWorker();
    const Mountpoint share = folder(7, QStringLiteral("/net/share"), MountpointRemote);
    const Mountpoint localFolder = folder(8, QStringLiteral("/nowhere/local"));
    worker->start_mountpoint(&share);
    worker->start_mountpoint(&localFolder);
    worker->start();
    // Gives the worker time to take the folders in while the clock stands still, so that the time
    // read next is the one their four hours count from.
    QTest::qWait(50);
    const qint64 queued = m_now->load();

    m_now->store(queued + 4 * hour - 1000);
    QTest::qWait(100);
    QVERIFY(!m_recorder->events.contains("scan 7"));
    m_now->store(queued + 4 * hour);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("scan 7"), 1, 10000);

    // Its four hours count from the end of the scan.
    const qint64 scanEnd = queued + 6 * hour;
    worker->mountpoint_state_changed({ 7, Mountpoint::QueuedForScan, Mountpoint::Scanning });
    // Each state change must be handled before the clock moves on, or the worker would date it
    // with the later time.
    QTest::qWait(50);
    m_now->store(scanEnd);
    worker->mountpoint_state_changed({ 7, Mountpoint::Scanning, Mountpoint::AllGood });
    QTest::qWait(50);
    // This is almost ten hours after queuing. Counted from the first due time, the next scan would
    // have come at eight hours, so silence here shows that the end of the scan is what counts.
    m_now->store(scanEnd + 4 * hour - 1000);
    QTest::qWait(100);
    QCOMPARE(m_recorder->count("scan 7"), 1);
    m_now->store(scanEnd + 4 * hour);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count("scan 7"), 2, 10000);

    // A stopped folder is no longer planned.
    worker->stop_mountpoint(&share);
    QTest::qWait(50);
    // Sixteen hours past the last due time, the stopped share stays silent. The local folder was
    // never stopped, yet it was not rescanned either.
    m_now->store(scanEnd + 20 * hour);
    QTest::qWait(100);
    QCOMPARE(m_recorder->count("scan 7"), 2);
    QVERIFY(!m_recorder->events.contains("scan 8"));
}

void tst_MountpointWorker::plannerGoesByEachFoldersDueTime()
{
    qint64 now = 1000000 * 1000LL;
    // The planner is driven directly with a clock variable. Its interval is in seconds while the
    // clock is in milliseconds, as the steps of 50 * 1000 below show.
    MountpointScanPlanner planner(100, [&now] { return now; });
    QVERIFY(!planner.isDue(now));
    // Reporting a scan for a folder that was never queued must not create an entry for it.
    planner.setScanned(3, true);
    QVERIFY(!planner.contains(3));

    planner.queue(1);
    now += 50 * 1000;
    planner.queue(2);
    now += 50 * 1000;
    QVERIFY(planner.isDue(now));
    // Folder 1 was queued at 0 s and is due at 100 s. Folder 2, queued at 50 s, is due only at 150
    // s, so it is left for the second call.
    QCOMPARE(planner.takeReady(now), QList<int>({ 1 }));
    QVERIFY(!planner.isDue(now));
    now += 50 * 1000;
    QCOMPARE(planner.takeReady(now), QList<int>({ 2 }));

    // Ready and scanning entries are never due.
    planner.setScanned(1, false);
    now += 500 * 1000;
    QVERIFY(!planner.isDue(now));
    // Taking a folder does not remove its entry: it stays as Ready, and even five further
    // intervals do not make it due again.
    QCOMPARE(planner.state(2), int(MountpointScanPlanner::Ready));
}

QTEST_GUILESS_MAIN(tst_MountpointWorker)
#include "tst_mountpointworker.moc"
