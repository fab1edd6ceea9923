#pragma once

#include "pipeline/abstractfilteredevent.h"

#include <QMultiHash>
#include <QVector>

#include <functional>
#include <memory>

// The chain of live filters inside the local event pipeline: every new
// event is offered to the live filters in the order they were made, else
// to the filter kinds (compactor, folder pusher, NFC normalizer), the first
// of which that accepts it makes a new live filter from it. tick() lets the
// live filters work and drops the finished ones.
//
// Filters tied to a folder are also found by the event's ancestor folders,
// so an event costs a look-up per path component, not one test per live
// filter, however many folders arrive at once.
class EventFilter
{
public:
    using Sink = AbstractFilteredEvent::Sink;
    using Clock = std::function<qint64()>;

    struct FilterKind
    {
        std::function<bool(const std::shared_ptr<Event> &)> accepts;
        std::function<std::shared_ptr<AbstractFilteredEvent>(const std::shared_ptr<Event> &)> make;
    };

    EventFilter(Sink output, Sink input, Clock clock = {});
    // Its filters hold on to its output.
    EventFilter(const EventFilter &) = delete;
    EventFilter &operator=(const EventFilter &) = delete;

    // true when the chain consumed the event.
    bool offer(const std::shared_ptr<Event> &event);
    void tick();
    int liveCount() const { return int(m_active.size()); }
    QStringList liveNames() const;

private:
    struct Live
    {
        quint64 serial;
        std::shared_ptr<AbstractFilteredEvent> filter;
    };

    void activate(const std::shared_ptr<AbstractFilteredEvent> &filter);

    QVector<FilterKind> m_kinds;
    QVector<Live> m_active;
    QMultiHash<QString, quint64> m_anchored; // folder -> serial
    QHash<quint64, int> m_position; // serial -> index in m_active
    QVector<int> m_unanchored; // indices in m_active
    Sink m_output;
    Sink m_input;
    Clock m_clock;
    quint64 m_serial = 0;
};
