#pragma once

#include "pipeline/abstractfilteredevent.h"

#include <QHash>

#include <deque>

// Holds every new event for more than a second and drops repeats, so that a
// burst of writes to one file comes out as one event. Per path only a
// repeat of the path's last held event is dropped (an Updated after an
// Added counts as one): Added, Deleted, Added ends as Added, and a second
// move of a source to another destination is kept. Each event costs one
// hash look-up.
class eventcompactor : public AbstractFilteredEvent
{
public:
    static constexpr qint64 HoldMs = 1000;

    using Clock = std::function<qint64()>;

    eventcompactor(const std::shared_ptr<Event> &first, Clock clock);

    bool wants(const std::shared_ptr<Event> &event) const override;
    bool absorb(const std::shared_ptr<Event> &event) override;
    int process(qint64 nowMs, const Sink &output, const Sink &input) override;
    QString name() const override { return QStringLiteral("event_compactor"); }

    int held() const { return int(m_held.size()); }

private:
    struct timed_item
    {
        qint64 takenMs;
        quint64 serial;
        std::shared_ptr<Event> event;
    };
    struct Last
    {
        quint64 serial;
        std::shared_ptr<Event> event;
    };

    void hold(const std::shared_ptr<Event> &event, qint64 nowMs);

    std::deque<timed_item> m_held;
    QHash<QString, Last> m_last; // by path
    quint64 m_serial = 0;
    Clock m_clock;
};
