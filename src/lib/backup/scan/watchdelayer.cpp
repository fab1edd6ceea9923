/*
 * Queues events with their arrival time; a repeating timer, running only while events wait,
 * releases the old ones.
 */
#include "watchdelayer.h"

WatchDelayer::WatchDelayer(int delayMs, int checkMs, QObject *parent)
    : QObject(parent)
    , m_delayMs(delayMs)
    , m_timer(this)
{
    m_clock.start();
    m_timer.setInterval(checkMs);
    connect(&m_timer, &QTimer::timeout, this, &WatchDelayer::release);
}

void WatchDelayer::add(const platform::WatchEvent &event)
{
    m_events.push_back({ m_clock.elapsed(), event });
    if (!m_timer.isActive())
        m_timer.start();
}

void WatchDelayer::release()
{
    const qint64 now = m_clock.elapsed();
    // Arrival times never decrease, so the first event that is too young ends the loop.
    while (!m_events.empty() && now - m_events.front().arrived >= m_delayMs) {
        const platform::WatchEvent event = m_events.front().event;
        // Popped before emitting, since a slot may call add() and change the queue.
        m_events.pop_front();
        emit changed(event);
    }
    if (m_events.empty())
        m_timer.stop();
}
