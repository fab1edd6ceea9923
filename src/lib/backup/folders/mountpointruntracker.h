#pragma once

#include "mountpoint.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

class MountpointManager;

// The start and stop handshake of each backup folder with the scan manager
// and the server operations manager: a folder runs once both acknowledged its
// start, and stops once both acknowledged its stop.
//
//   not running --start--> starting --both acks--> running --stop--> stopping
//        ^                                                             |
//        +------------------ both acks (after-stop action runs) -------+
class MountpointRunTracker
{
public:
    // Bus types whose acknowledgements a start or stop waits for.
    static constexpr int ScanAck = 2;
    static constexpr int NetworkAck = 4;

    explicit MountpointRunTracker(MountpointManager *owner);

    void startAll(const QList<Mountpoint *> &folders);
    bool startFolder(Mountpoint *folder);
    bool stopFolder(const Mountpoint *folder);
    bool stopFolderThen(const Mountpoint *folder, std::function<void()> action);
    // Runs the action once the folder's stop under way is complete, or now
    // when none is; replaces an action stored before.
    void whenStopped(int id, std::function<void()> action);
    bool acknowledgeStart(int type, int id);
    bool acknowledgeStop(int type, int id);
    void setCompletion(std::function<void()> action) { m_completion = std::move(action); }
    void reset();

    bool isStarting(int id) const { return m_starting.contains(id); }
    bool isStopping(int id) const { return m_stopping.contains(id); }
    bool isRunning(int id) const { return m_running.contains(id); }
    bool idle() const { return m_starting.isEmpty() && m_stopping.isEmpty(); }
    int runningCount() const { return m_running.size(); }
    bool hasRunning() const { return !m_running.isEmpty(); }
    void setShutdown(bool shutdown) { m_shutdown = shutdown; }
    // Log lines naming every acknowledgement still missing.
    QStringList missingStarts() const;
    QStringList missingStops() const;

private:
    struct Acks
    {
        int id = -1;
        QString name;
        QHash<int, bool> acks { { ScanAck, false }, { NetworkAck, false } };
        bool complete() const;
    };

    void runCompletion();
    bool mayStop(const Mountpoint *folder, const char *what) const;

    bool m_shutdown = false;
    MountpointManager *m_owner;
    QHash<int, Acks> m_starting;
    QHash<int, Acks> m_stopping;
    QHash<int, std::function<void()>> m_afterStop;
    QSet<int> m_running;
    std::function<void()> m_completion;
};
