/*
 * Queues incoming events with their arrival time and emits them again from a timer once they are
 * older than the delay. The timer runs only while events are held: changedInternal starts it, and
 * timerEvent stops it when the queue is empty.
 */
#include "filesystemwatcherdelayer.h"

#include <QTimerEvent>

namespace platform {

FilesystemWatcherDelayer::FilesystemWatcherDelayer(FolderWatcher *source, QObject *parent)
    : FilesystemWatcherDelayer(source, Timing(), parent)
{
}

FilesystemWatcherDelayer::FilesystemWatcherDelayer(FolderWatcher *source, Timing timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
{
    FolderWatcher::registerMetaType();
    m_clock.start();
    if (source)
        connect(source, &FolderWatcher::changed, this, &FilesystemWatcherDelayer::changedInternal);
}

// Events not yet released are lost.
FilesystemWatcherDelayer::~FilesystemWatcherDelayer() = default;

void FilesystemWatcherDelayer::changedInternal(const WatchEvent &event)
{
    m_held.push_back({ m_clock.elapsed(), event });
    if (m_timerId == -1)
        m_timerId = startTimer(m_timing.checkMs, Qt::CoarseTimer);
}

void FilesystemWatcherDelayer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return;
    // The age must exceed the delay: with the default timing, an event received at 0 ms is still
    // held by a tick at 10000 and leaves with the next one, near 11000.
    const qint64 now = m_clock.elapsed();
    // Arrival order is age order, so the old ones are all at the front.
    while (!m_held.empty() && m_held.front().received_ms < now - m_timing.delayMs) {
        // Copied and removed before the signal, so a slot that calls pending() or changedInternal
        // finds the queue already without this event.
        const WatchEvent released = m_held.front().event;
        m_held.pop_front();
        emit changed(released);
    }
    if (m_held.empty()) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
}

} // namespace platform
