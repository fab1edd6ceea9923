#pragma once

#include "error.h"
#include "filters/hpathblacklist.h"
#include "pipeline/patheventfilter.h"
#include "watcher/event.h"
#include "watcher/watch.h"

#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>
#include <memory>

class EventFilter;
class FilesystemWatcher;

namespace HSync {

// The local event pipeline of the sync root: collects the watcher's events
// and once a second passes them through the filter chain (compaction, new
// folders announced whole, names brought to NFC) and the path filter, then
// hands each remaining event to the consumer. Sync thread only.
//
//   made --start ok--> started (watch, drain timer, consumer)
//     ^                   |
//     +------stop---------+  (no watch, no timer, a consumer that does nothing)
class FSEvents : public QObject
{
    Q_OBJECT

public:
    using Consumer = std::function<void(std::shared_ptr<Event>)>;
    static constexpr int DrainMs = 1000;

    // The factory makes the watcher; tests script one that Linux cannot be.
    explicit FSEvents(std::function<std::shared_ptr<FilesystemWatcher>()> makeWatcher = {});
    ~FSEvents() override;

    // lost is called at once, ahead of the queued events, when the root's
    // watch ends because the root went away.
    Error start(const QString &root, Consumer consumer, std::function<void()> lost = {});
    void stop();

    bool isWatching() const { return m_watch != nullptr; }
    bool isDraining() const { return m_timer != -1; }
    // Milliseconds spent in drains so far (for measurements).
    qint64 busyMs() const { return m_busyNs / 1000000; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    bool excluded(const QString &path, bool isDir) const;
    bool reservedBelowRoot(const QString &path) const;
    // True when the event is dropped; may replace it.
    bool keepOutReservedNames(std::shared_ptr<Event> &event);
    void drain();

    QVector<std::shared_ptr<Event>> m_incoming;
    QVector<std::shared_ptr<Event>> m_ready;
    HPathBlackList m_blacklist;
    std::shared_ptr<PathEventFilter> m_pathFilter;
    std::shared_ptr<EventFilter> m_chain;
    QPointer<Watch> m_watch;
    QString m_root;
    std::shared_ptr<FilesystemWatcher> m_watcher;
    int m_timer = -1;
    Consumer m_consumer;
    std::function<void()> m_lost;
    qint64 m_busyNs = 0;
};

} // namespace HSync
