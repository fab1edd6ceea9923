#pragma once

#include "folderwatcher.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>

namespace platform {

// Holds the events of a watcher back until they are more than a delay old
// (10 s), so that a file being written is looked at once it has settled.
// Nothing is merged or dropped: events leave unchanged, in arrival order.
// Lives in its creator's thread; the age is taken on a monotonic clock so a
// change of the wall clock neither holds events forever nor floods them out.
//
//   Idle --event--> Holding (timer ticks) --last event released--> Idle
class FilesystemWatcherDelayer : public QObject
{
    Q_OBJECT
public:
    struct Timing
    {
        int delayMs = 10000;
        // How often the held events are looked at.
        int checkMs = 1000;
    };

    // source may be null; events can then be given to changedInternal.
    explicit FilesystemWatcherDelayer(FolderWatcher *source, QObject *parent = nullptr);
    FilesystemWatcherDelayer(FolderWatcher *source, Timing timing, QObject *parent = nullptr);
    ~FilesystemWatcherDelayer() override;

    int pending() const { return int(m_held.size()); }
    bool isHolding() const { return m_timerId != -1; }

signals:
    void changed(const platform::WatchEvent &event);

public slots:
    void changedInternal(const platform::WatchEvent &event);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct HeldEvent
    {
        qint64 received_ms;
        WatchEvent event;
    };

    Timing m_timing;
    QElapsedTimer m_clock;
    std::deque<HeldEvent> m_held;
    int m_timerId = -1;
};

} // namespace platform
