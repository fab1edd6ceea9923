/*
 * Delays events and folds repeats before handing them back to the input sink. m_held keeps the
 * events in the order taken, while m_last points to the newest held event of each path, which
 * absorb compares newcomers with. process releases the due ones and raises their passes count,
 * which keeps them from being taken again.
 */
#include "pipeline/eventcompactor.h"

std::shared_ptr<Event> announcement(const QString &path, bool isDir)
{
    auto event = std::make_shared<Event>();
    event->is_dir = isDir;
    event->watch_id = -1;
    event->type = Event::Added;
    event->path = path;
    return event;
}

eventcompactor::eventcompactor(const std::shared_ptr<Event> &first, Clock clock)
    : m_clock(std::move(clock))
{
    hold(first, m_clock());
}

bool eventcompactor::wants(const std::shared_ptr<Event> &event) const
{
    return event->passes == 0;
}

void eventcompactor::hold(const std::shared_ptr<Event> &event, qint64 nowMs)
{
    const quint64 serial = ++m_serial;
    m_held.push_back({ nowMs, serial, event });
    // Replaces the path's earlier entry; the older event stays in m_held and is still released.
    m_last.insert(event->path, { serial, event });
}

bool eventcompactor::absorb(const std::shared_ptr<Event> &event)
{
    auto last = m_last.constFind(event->path);
    if (last != m_last.constEnd()) {
        const Event &before = *last->event;
        const bool repeat = before.type == event->type
            && (event->type != Event::Moved || before.new_path == event->new_path);
        const bool writeAfterAdd = before.type == Event::Added && event->type == Event::Updated;
        // The held event keeps its time, so steady writes cannot put off its release.
        if (repeat || writeAfterAdd)
            return true;
    }
    hold(event, m_clock());
    return true;
}

int eventcompactor::process(qint64 nowMs, const Sink &, const Sink &input)
{
    // Held in the order taken, so the due ones are a prefix.
    while (!m_held.empty() && m_held.front().takenMs + HoldMs < nowMs) {
        // Due only after more than HoldMs: an event taken at 5000 is released at 6001 at the
        // earliest.
        timed_item item = std::move(m_held.front());
        m_held.pop_front();
        auto last = m_last.find(item.event->path);
        // Added with serial 1 may leave while Deleted with serial 2 is still held for the same
        // path; the entry then belongs to 2 and must stay.
        if (last != m_last.end() && last->serial == item.serial)
            m_last.erase(last);
        // Has to rise before the hand-over, or the compactor would take the event again without
        // end.
        ++item.event->passes;
        input(item.event);
    }
    return m_held.empty() ? Finished : Pending;
}
