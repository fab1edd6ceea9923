/*
 * Watches backup folders for presence, rescans and the weekly schedule. The request methods only
 * append to lists under requestMutex; each work() call takes those lists over and applies starts,
 * stops, state changes and schedules in that order, then runs the schedule, presence and rescan
 * steps with one common time. Results leave as signals. Roots are keyed by path, while planner
 * entries and schedule items are keyed by id. For the schedule, a window whose first value is 0
 * means none, and m_inPeriod holds what scheduleStep last settled.
 */
#include "mountpointworker.h"

#include "filesystem.h"
#include "logger.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPMW"));
    return logger;
}

QString logTime(qint64 ms)
{
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral("ddd d. MMM - hh:mm:ss"));
}

// The occurrence of a weekly time on the first matching day on or after date.
QDateTime occurrenceFrom(const HScheduler::HSchedulerTime &time, const QDate &date)
{
    return time.nextOccurrence(QDateTime(date, QTime(0, 0), Qt::LocalTime));
}

// Days from a period's start to its end; a period that ends where it starts lasts a week.
int lengthInDays(const HScheduler::HSchedulerPeriod &period)
{
    // The added 7 keeps the remainder from going negative: day 5 to day 1 gives (1 - 5 + 7) % 7 =
    // 3.
    int days = (period.end.day - period.start.day + 7) % 7;
    const int startMinute = period.start.hour * 60 + period.start.minute;
    const int endMinute = period.end.hour * 60 + period.end.minute;
    // On one weekday, 08:00 to 17:00 stays at 0 days, while 22:00 to 06:00 ends before it starts
    // and so runs to the next week.
    if (days == 0 && endMinute <= startMinute)
        days = 7;
    return days;
}

} // namespace

MountpointWorker::MountpointWorker()
    : m_planner(RescanIntervalSeconds)
{
    // A signal carrying this pair can cross threads through a queued connection only if its type
    // is registered.
    qRegisterMetaType<QPair<qint64, qint64>>("QPair<qint64,qint64>");
    setClock(Clock());
    setPresenceCheck(PresenceCheck());
    // Ties the planner to scan states: leaving Scanning begins a new interval, entering it takes
    // the folder out of the due times. Folders unknown to the planner pass through without effect.
    m_stateHandlers.append([this](const MountpointStateChange &change) {
        if (change.oldStatus == Mountpoint::Scanning)
            m_planner.setScanned(change.id, true);
        else if (change.newStatus == Mountpoint::Scanning)
            m_planner.setScanned(change.id, false);
    });
}

MountpointWorker::~MountpointWorker() = default;

void MountpointWorker::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); });
    m_planner.setClock(m_clock);
}

void MountpointWorker::setPresenceCheck(PresenceCheck check)
{
    m_presenceCheck
        = check ? std::move(check) : PresenceCheck([](const QString &path) { return pathExists(path); });
}

void MountpointWorker::start_mountpoint(const Mountpoint *mountpoint)
{
    if (!mountpoint)
        return;
    QMutexLocker lock(&requestMutex());
    m_starts.append(RootEntry(*mountpoint));
    // work() applies starts before stops, so an earlier stop left in the list would take the
    // restarted folder out again. A stop requested after a start needs no such step, as that order
    // already leaves the folder stopped.
    for (int i = 0; i < m_stops.size(); ++i) {
        if (m_stops.at(i).id == mountpoint->id) {
            log().debug(QStringLiteral("Replaced stop with start... %1").arg(m_stops.at(i).path));
            m_stops.removeAt(i);
            break;
        }
    }
}

void MountpointWorker::stop_mountpoint(const Mountpoint *mountpoint)
{
    if (!mountpoint)
        return;
    QMutexLocker lock(&requestMutex());
    m_stops.append(RootEntry(*mountpoint));
}

void MountpointWorker::set_schedules(const QList<HScheduler::HSchedulerPeriod> &periods)
{
    QMutexLocker lock(&requestMutex());
    m_scheduleLists.append(periods);
}

void MountpointWorker::mountpoint_state_changed(const MountpointStateChange &change)
{
    QMutexLocker lock(&requestMutex());
    m_stateChanges.append(change);
}

void MountpointWorker::request_schedule_update()
{
    QMutexLocker lock(&requestMutex());
    m_updateRequested = true;
}

void MountpointWorker::probe_path(const QString &path)
{
    QMutexLocker lock(&requestMutex());
    m_pathProbes.append(path);
}

void MountpointWorker::work()
{
    QList<RootEntry> starts;
    QList<RootEntry> stops;
    QList<MountpointStateChange> changes;
    QList<QList<HScheduler::HSchedulerPeriod>> scheduleLists;
    QStringList pathProbes;
    bool updateRequested = false;
    {
        // Swapping keeps the lock short: requests made while the lists are being handled go into
        // the emptied members and wait for the next call.
        QMutexLocker lock(&requestMutex());
        pathProbes.swap(m_pathProbes);
        starts.swap(m_starts);
        stops.swap(m_stops);
        changes.swap(m_stateChanges);
        scheduleLists.swap(m_scheduleLists);
        std::swap(updateRequested, m_updateRequested);
    }
    const qint64 now = m_clock();

    for (const RootEntry &entry : qAsConst(starts)) {
        Root root;
        root.entry = entry;
        // Replaces a root with the same path, its probe token included, so an answer to the
        // earlier probe no longer finds it.
        m_roots.insert(entry.path, root);
        if (entry.location == MountpointRemote)
            m_planner.queue(entry.id);
        // False means the folder has not yet been covered by a schedule start. A folder started
        // again without a stop keeps its mark.
        if (!m_scheduleItems.contains(entry.id)) {
            m_scheduleItems.insert(entry.id, false);
            m_scheduleDirty = true;
        }
        log().trace(QStringLiteral("Started %1").arg(entry.path));
    }
    for (const RootEntry &entry : qAsConst(stops)) {
        if (!m_roots.remove(entry.path))
            continue;
        // The probe may have found its location other than the record said.
        m_planner.remove(entry.id);
        if (m_scheduleItems.remove(entry.id))
            m_scheduleDirty = true;
        log().trace(QStringLiteral("Stopped %1").arg(entry.path));
    }
    for (const MountpointStateChange &change : qAsConst(changes)) {
        // Handlers see real transitions only: a repeated status or the first one after
        // InvalidStatus is no change for them.
        if (change.oldStatus == change.newStatus || change.oldStatus == Mountpoint::InvalidStatus)
            continue;
        for (const StateChangeHandler &handler : qAsConst(m_stateHandlers))
            handler(change);
    }
    bool scheduleTurnedOff = false;
    if (!scheduleLists.isEmpty()) {
        const bool hadPeriods = !m_periods.isEmpty();
        // Each list is a complete schedule, so when several were set since the last call only the
        // newest counts.
        m_periods = scheduleLists.last();
        const QDateTime from = QDateTime::fromMSecsSinceEpoch(now);
        // Orders by next start as seen from one fixed moment; periods without a valid occurrence
        // go last, and equal ones keep their given order.
        std::stable_sort(m_periods.begin(), m_periods.end(),
            [&from](const HScheduler::HSchedulerPeriod &a, const HScheduler::HSchedulerPeriod &b) {
                const QDateTime x = a.start.nextOccurrence(from);
                const QDateTime y = b.start.nextOccurrence(from);
                return x.isValid() && (!y.isValid() || x < y);
            });
        m_scheduleDirty = true;
        // Zero lifts the interval limit in scheduleStep, so the new schedule is checked in this
        // same call.
        m_lastScheduleCheck = 0;
        scheduleTurnedOff = hadPeriods && m_periods.isEmpty();
    }
    if (updateRequested) {
        m_scheduleDirty = true;
        log().trace(QStringLiteral("SchedulerUpdateRequested"));
    }

    if (scheduleTurnedOff) {
        // Without periods every folder backs up continuously: release the
        // folders that wait for a window.
        m_current = { 0, 0 };
        m_next = { 0, 0 };
        m_inPeriod = false;
        // scheduleStep returns at once without periods, so the state is reset and the signals are
        // sent here instead.
        m_scheduleDirty = false;
        emit next_schedule(m_next, false);
        emit schedule_started();
    }
    scheduleStep(now);
    // Made on the first call, so it takes the presence check and timeout set by then.
    if (!m_probe)
        m_probe = std::make_unique<RootProbe>(m_presenceCheck, m_probeTimeoutMs);
    for (const QString &path : qAsConst(pathProbes))
        m_pathTokens.insert(m_probe->submit(path), path);
    checkPresence(now);
    checkRescans(now);
}

// Handles finished probes first and then submits new ones, so a root answered in this call can be
// asked again at once if its interval has passed. Tokens tell path requests from root probes.
void MountpointWorker::checkPresence(qint64 now)
{
    for (const RootProbe::Answer &answer : m_probe->take()) {
        const auto asked = m_pathTokens.find(answer.token);
        if (asked != m_pathTokens.end()) {
            // A path being added is answered once; a late answer is not waited for.
            m_pathTokens.erase(asked);
            if (answer.timedOut)
                log().warn(
                    QStringLiteral("No answer from %1 within %2 ms").arg(answer.path).arg(m_probeTimeoutMs));
            emit path_probed(
                answer.path, answer.exists && !answer.timedOut, answer.canonical, answer.location);
            continue;
        }
        Root *root = nullptr;
        for (Root &candidate : m_roots) {
            if (candidate.probeToken == answer.token)
                root = &candidate;
        }
        if (!root)
            continue; // stopped meanwhile
        if (answer.timedOut) {
            // The token is kept on a timeout, which stops further probes of this root while the
            // old one hangs. The root counts as missing until a late answer arrives and clears the
            // token.
            root->probeOverdue = true;
            log().warn(
                QStringLiteral("No answer from %1 within %2 ms").arg(root->entry.path).arg(m_probeTimeoutMs));
            applyAnswer(*root, false, 0);
            continue;
        }
        root->probeToken = 0;
        root->probeOverdue = false;
        applyAnswer(*root, answer.exists, answer.location);
    }
    for (Root &root : m_roots) {
        if (root.probeToken != 0)
            continue; // one test per root at a time, also while one hangs
        // A clock set back by an hour gives -3600000, which counts as due; otherwise the root
        // would go unchecked until the clock had caught up.
        const qint64 since = now - root.entry.lastCheck;
        if (since >= 0 && since < PresenceIntervalMs)
            continue;
        root.entry.lastCheck = now;
        root.probeToken = m_probe->submit(root.entry.path);
    }
}

void MountpointWorker::applyAnswer(Root &root, bool exists, int location)
{
    // The first answer is reported whatever it says, even if it matches the record; later answers
    // show only as changes of presence.
    if (!root.answered) {
        root.answered = true;
        emit probed(root.entry.id, exists, location);
    }
    // Location 0 means the probe learned none, so the recorded one stays. A change moves the
    // folder into or out of the periodic rescans, which are for remote folders.
    if (exists && location != 0 && location != root.entry.location) {
        root.entry.location = location;
        if (location == MountpointRemote)
            m_planner.queue(root.entry.id);
        else
            m_planner.remove(root.entry.id);
    }
    applyPresence(root, exists);
}

void MountpointWorker::applyPresence(Root &root, bool exists)
{
    // True when nothing changed: a root found present and not marked missing compares true with
    // true, and no signal is sent.
    if (exists == !root.entry.missing)
        return;
    root.entry.missing = !exists;
    if (exists) {
        log().debug(QStringLiteral("Appeared %1 %2").arg(root.entry.id).arg(root.entry.path));
        emit reappeared(root.entry.id);
    } else {
        log().debug(QStringLiteral("Disappeared %1 %2").arg(root.entry.id).arg(root.entry.path));
        emit disappeared(root.entry.id);
    }
}

void MountpointWorker::checkRescans(qint64 now)
{
    if (!m_planner.isDue(now))
        return;
    // takeReady has already marked these as ready, so the next call does not ask for the same scan
    // again.
    for (int id : m_planner.takeReady(now)) {
        log().trace(QStringLiteral("Needs scan : %1").arg(id));
        emit needs_scan(id);
    }
}

// Gives at most one window per period, the one open at nowMs or else the next to come, sorted by
// start. The first entry is thus the one to act on.
QList<MountpointWorker::Window> MountpointWorker::windowsAt(
    const QList<HScheduler::HSchedulerPeriod> &periods, qint64 nowMs)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    QList<Window> windows;
    for (const HScheduler::HSchedulerPeriod &period : periods) {
        if (!period.start.isValid() || !period.end.isValid())
            continue;
        const int days = lengthInDays(period);
        // Start a week back, so that a window that opened last week and is
        // still open (a weekend, an overnight period) is found.
        QDate from = now.date().addDays(-7);
        // Three tries cover the longest search. For 08:00 to 09:00 on today's weekday, asked at
        // 10:00, the first finds last week's window, the second this morning's, both over, and the
        // third next week's.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QDateTime start = occurrenceFrom(period.start, from);
            if (!start.isValid())
                break;
            // The end is sought from the start's own date. For Friday 20:00 to Monday 06:00, with
            // a length of 3 days, a start on the 7th ends on the 10th, so on Sunday the 9th the
            // window is found open.
            const QDateTime end = occurrenceFrom(period.end, start.date().addDays(days));
            // A window that ends this very second is over: the next one counts.
            if (end.isValid() && end.toMSecsSinceEpoch() / 1000 > nowMs / 1000) {
                windows.append({ start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch() });
                break;
            }
            from = start.date().addDays(1);
        }
    }
    std::sort(windows.begin(), windows.end());
    return windows;
}

// Recomputes both windows from the periods and reports the next one. It announces a window that
// opens but not one that is dropped, and it leaves m_inPeriod alone; scheduleStep sees to both.
void MountpointWorker::updateSchedule(qint64 now)
{
    m_scheduleDirty = false;
    const QList<Window> windows = windowsAt(m_periods, now);
    if (windows.isEmpty()) {
        m_current = { 0, 0 };
        m_next = { 0, 0 };
        emit next_schedule(m_next, false);
        return;
    }
    log().debug(
        QStringLiteral("Updating schedule @ %1 - %2").arg(logTime(now), logTime(windows.first().first)));
    const qint64 seconds = now / 1000;
    // The start second belongs to the window and the end second does not, in line with windowsAt.
    const bool inForce = seconds >= windows.first().first / 1000 && seconds < windows.first().second / 1000;
    if (inForce) {
        // With a window already current, only its times are refreshed; announcing again would
        // repeat the start for folders that had it.
        if (m_current.first == 0) {
            log().info(QStringLiteral("Starting scheduled backup period %1").arg(windows.first().first));
            // Marked before the signal, so that scheduleStep finds no unmarked folder later in the
            // same pass and does not announce the start twice.
            markItemsStarted();
            emit schedule_started();
        }
        m_current = windows.first();
        m_next = windows.size() > 1 ? windows.at(1) : Window { 0, 0 };
        log().trace(QStringLiteral("Currently scheduled  FROM:%1 > TO:%2")
                        .arg(m_current.first)
                        .arg(m_current.second));
    } else {
        m_current = { 0, 0 };
        m_next = windows.first();
    }
    if (m_next.first != 0)
        log().trace(
            QStringLiteral("Next schedule set to FROM:%1  TO:%2 ").arg(m_next.first).arg(m_next.second));
    emit next_schedule(m_next, inForce);
}

void MountpointWorker::scheduleStep(qint64 now)
{
    if (m_periods.isEmpty())
        return;
    if (m_scheduleDirty)
        updateSchedule(now);
    const qint64 since = now - m_lastScheduleCheck;
    // Limits the checks below to one per interval. A stored 0 or a clock set back lets the check
    // through.
    if (m_lastScheduleCheck != 0 && since >= 0 && since < ScheduleIntervalMs)
        return;
    m_lastScheduleCheck = now;

    const bool wasInPeriod = m_inPeriod;
    const qint64 seconds = now / 1000;
    if (m_current.first != 0) {
        if (seconds > m_current.second / 1000) {
            log().info(QStringLiteral("Scheduled backup period over"));
            // The old window is still in m_current during this call, so one that follows without a
            // gap replaces it with neither a stop nor a start signal.
            updateSchedule(now);
            // The recomputation may already have found the next window open.
            if (m_current.first == 0) {
                emit schedule_stopped();
                m_inPeriod = false;
            }
            return;
        }
        // A folder added while a window is open missed the start signal, so it is sent once more.
        if (markItemsStarted()) {
            log().trace(QStringLiteral("Started due to new mp"));
            emit schedule_started();
        }
        log().trace(QStringLiteral("In scheduled backup period for %1 more seconds. %2 seconds elapsed")
                        .arg((m_current.second - now) / 1000)
                        .arg((now - m_current.first) / 1000));
        // Catches up when updateSchedule opened the window itself, since that method does not set
        // the flag.
        m_inPeriod = true;
        return;
    }
    if (m_next.first != 0 && seconds >= m_next.first / 1000 && seconds < m_next.second / 1000) {
        m_current = m_next;
        // Stays empty until updateSchedule runs again, at the latest when this window is over.
        m_next = { 0, 0 };
        log().info(QStringLiteral("Starting scheduled backup period %1").arg(m_current.first));
        m_inPeriod = true;
    } else {
        if (m_next.first != 0 && seconds >= m_next.second / 1000) {
            // The window went by unseen (the computer slept, the clock was
            // set forward): without a new one no period would open again.
            log().info(QStringLiteral("Scheduled backup period passed unseen"));
            updateSchedule(now);
            if (m_current.first != 0) {
                // In force now; the recomputation has announced it.
                m_inPeriod = true;
                return;
            }
        }
        m_inPeriod = false;
        log().trace(QStringLiteral("Next scheduled backup period : %1 to %2   ---   NOW: %3  --- SECS: %4")
                        .arg(logTime(m_next.first), logTime(m_next.second), logTime(now))
                        .arg((m_next.first - now) / 1000));
    }
    // Only a change is signalled. This also reports the end of a window that updateSchedule
    // dropped because the periods changed.
    if (m_inPeriod != wasInPeriod) {
        if (m_inPeriod) {
            markItemsStarted();
            emit schedule_started();
        } else
            emit schedule_stopped();
    }
}

// Returns whether some folder was still unmarked. Marks are not taken back when a window closes; a
// folder loses its mark only when it is stopped.
bool MountpointWorker::markItemsStarted()
{
    bool marked = false;
    for (bool &started : m_scheduleItems) {
        if (!started) {
            started = true;
            marked = true;
        }
    }
    return marked;
}
