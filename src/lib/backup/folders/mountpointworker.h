#pragma once

#include "abstractmanagerworker.h"
#include "mountpointscanplanner.h"
#include "rootentry.h"
#include "rootprobe.h"
#include "scan/hscheduler.h"

#include <QHash>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>

// The backup-folder manager's worker: watches whether each active folder's
// root is present, when folders on network shares are due for their periodic
// rescan, and when the weekly backup windows open and close. The manager's
// thread queues requests; the work step drains them and answers by signals.
//
// Root presence is tested on the probe's own thread (RootProbe), at most once
// per 500 ms per root; a test that does not answer within the probe timeout
// (a dead network mount) counts as absent until it does. It is the only place
// the backup folders' roots are looked at: the records and the manager take
// presence and location from what it reports (probed, reappeared,
// disappeared, path_probed), so no dead mount can hold up their thread.
//
// Schedule:   no window --window opens--> in period --window ends--> no window
//             (next_schedule after every recomputation; an empty schedule
//             list releases waiting folders with schedule_started)
class MountpointWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    using Window = QPair<qint64, qint64>; // start, end in ms since 1970 UTC; (0, 0) for none
    using Clock = std::function<qint64()>;
    using PresenceCheck = std::function<bool(const QString &path)>;
    using StateChangeHandler = std::function<void(const MountpointStateChange &)>;

    static constexpr int RescanIntervalSeconds = 14400;
    static constexpr int PresenceIntervalMs = 500;
    static constexpr int ScheduleIntervalMs = 5000;
    static constexpr int DefaultProbeTimeoutMs = RootProbe::DefaultTimeoutMs;

    MountpointWorker();
    ~MountpointWorker() override;

    void start_mountpoint(const Mountpoint *mountpoint);
    void stop_mountpoint(const Mountpoint *mountpoint);
    void set_schedules(const QList<HScheduler::HSchedulerPeriod> &periods);
    void mountpoint_state_changed(const MountpointStateChange &change);
    void request_schedule_update();
    // Asks the probe about a path that is no root yet (a folder being added);
    // answered by path_probed.
    void probe_path(const QString &path);

    // Set before the thread starts.
    void setClock(Clock clock);
    void setProbeTimeout(int milliseconds) { m_probeTimeoutMs = milliseconds; }
    // The file-system test of a root; it runs on the probe's thread.
    void setPresenceCheck(PresenceCheck check);

    // The windows of the periods around nowMs, earliest first: a window in
    // force now, or else each period's next one. Periods whose times are not
    // valid days and times of the week are left out.
    static QList<Window> windowsAt(const QList<HScheduler::HSchedulerPeriod> &periods, qint64 nowMs);

signals:
    void next_schedule(QPair<qint64, qint64> ts, bool active);
    void schedule_stopped();
    void schedule_started();
    void needs_scan(int id);
    void disappeared(int id);
    void reappeared(int id);
    // The first answer about a root since it was handed over: whether it is
    // there and, when it is, its location; also when the test timed out.
    void probed(int id, bool exists, int location);
    // The answer to probe_path; canonical is where an existing path leads.
    void path_probed(QString path, bool exists, QString canonical, int location);

protected:
    void work() override;
    bool isDrained() override { return true; }

private:
    struct Root
    {
        RootEntry entry;
        quint64 probeToken = 0; // the test under way, 0 when none
        bool probeOverdue = false;
        bool answered = false;
    };

    void checkPresence(qint64 now);
    void applyAnswer(Root &root, bool exists, int location);
    void applyPresence(Root &root, bool exists);
    void checkRescans(qint64 now);
    void scheduleStep(qint64 now);
    void updateSchedule(qint64 now);
    // Folders that joined since the period began; true when there were any.
    bool markItemsStarted();

    // Under the request lock.
    QList<RootEntry> m_starts;
    QList<RootEntry> m_stops;
    QList<QList<HScheduler::HSchedulerPeriod>> m_scheduleLists;
    QList<MountpointStateChange> m_stateChanges;
    QStringList m_pathProbes;
    bool m_updateRequested = false;

    // The work step's own.
    QHash<QString, Root> m_roots;
    MountpointScanPlanner m_planner;
    QList<StateChangeHandler> m_stateHandlers;
    QHash<int, bool> m_scheduleItems; // folder id -> started in the current period
    QList<HScheduler::HSchedulerPeriod> m_periods;
    bool m_scheduleDirty = false;
    bool m_inPeriod = false;
    qint64 m_lastScheduleCheck = 0;
    Window m_current { 0, 0 };
    Window m_next { 0, 0 };
    Clock m_clock;
    PresenceCheck m_presenceCheck;
    int m_probeTimeoutMs = DefaultProbeTimeoutMs;
    // Made on the worker's thread at its first step.
    std::unique_ptr<RootProbe> m_probe;
    QHash<quint64, QString> m_pathTokens;
};
