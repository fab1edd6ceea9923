/*
 * Routes each event to the live filters that may concern it and, if none consumes it, lets the
 * first accepting kind make a new one. offer finds its candidates through m_anchored, m_position
 * and m_unanchored, which activate and tick must keep in step with m_active. Filters write to
 * m_output what is done with the chain and to m_input what is to be offered again; tick gives them
 * the time to release what they hold.
 */
#include "pipeline/eventfilter.h"

#include "filesystem.h"
#include "pipeline/emptyfolderpusher.h"
#include "pipeline/eventcompactor.h"
#include "pipeline/winunicodenormalizer.h"
#include "timeutils.h"

#include <QStringList>

#include <algorithm>

EventFilter::EventFilter(Sink output, Sink input, Clock clock)
    : m_output(std::move(output))
    , m_input(std::move(input))
    , m_clock(clock ? std::move(clock) : Clock(currentTimeMs))
{
    const Clock time = m_clock;
    // Stands first so that the kinds below see an event only once its passes count has been
    // raised.
    m_kinds.append({ [](const std::shared_ptr<Event> &e) { return e->passes == 0; },
        [time](const std::shared_ptr<Event> &e) { return std::make_shared<eventcompactor>(e, time); } });
    m_kinds.append({ [](const std::shared_ptr<Event> &e) {
                        // The disk is looked at when the event is offered, so content that arrived
                        // while the compactor held it counts too.
                        return e->type == Event::Added && e->is_dir && !isFolderEmpty(e->path);
                    },
        [this, time](const std::shared_ptr<Event> &e) {
            // The output doubles as the early sink: the folder's announcement is out before the
            // move that caused it has passed the chain.
            return std::make_shared<empty_folder_pusher>(e->path, time(), m_output);
        } });
    m_kinds.append({ [](const std::shared_ptr<Event> &e) {
                        // True for a name spelt with e and a combining accent, for example, where
                        // NFC has a single character.
                        return e->type == Event::Added
                            && e->path != e->path.normalized(QString::NormalizationForm_C);
                    },
        [time](const std::shared_ptr<Event> &e) {
            return std::make_shared<win_unicode_normalizer>(e->path, time());
        } });
}

QStringList EventFilter::liveNames() const
{
    QStringList names;
    for (const Live &live : m_active)
        names << live.filter->name();
    return names;
}

void EventFilter::activate(const std::shared_ptr<AbstractFilteredEvent> &filter)
{
    const quint64 serial = ++m_serial;
    // Taken before the append, so the current size is the index the filter is about to get.
    m_position.insert(serial, m_active.size());
    m_active.append({ serial, filter });
    const QString anchor = filter->anchor();
    if (anchor.isEmpty())
        m_unanchored.append(m_active.size() - 1);
    else
        m_anchored.insert(anchor, serial);
}

bool EventFilter::offer(const std::shared_ptr<Event> &event)
{
    // The live filters that may want the event, in the order they were made:
    // those without a folder, and those anchored at one of its ancestors.
    // A move is also offered to the filters of the folders it lands in.
    QVector<int> candidates = m_unanchored;
    if (!m_anchored.isEmpty()) {
        QStringList paths { event->path };
        if (event->type == Event::Moved && !event->new_path.isEmpty())
            paths << event->new_path;
        for (QString folder : qAsConst(paths)) {
            // For /s/a/b.txt this looks up /s/a, then /s, and stops at the leading slash. The
            // event's own path is not looked up, so a filter anchored at /s/a is not found for an
            // event on /s/a itself.
            for (int cut = folder.lastIndexOf(QLatin1Char('/')); cut > 0;
                 cut = folder.lastIndexOf(QLatin1Char('/'))) {
                folder.truncate(cut);
                // Several filters may share one folder; equal keys lie next to each other in the
                // hash.
                for (auto it = m_anchored.constFind(folder);
                     it != m_anchored.constEnd() && it.key() == folder; ++it)
                    candidates.append(m_position.value(it.value()));
            }
        }
        // Indices grow in the order of creation, so sorting restores it. A move within one folder
        // finds the same filter through both paths, and the duplicate must go or it would be asked
        // twice.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    for (int i : qAsConst(candidates)) {
        const std::shared_ptr<AbstractFilteredEvent> &filter = m_active.at(i).filter;
        // A filter may want an event and still let it go on, as empty_folder_pusher does with a
        // move into its folder; the next candidates and the kinds then get their turn.
        if (filter->wants(event) && filter->absorb(event))
            return true;
    }
    for (const FilterKind &kind : qAsConst(m_kinds)) {
        if (kind.accepts(event)) {
            activate(kind.make(event));
            return true;
        }
    }
    return false;
}

void EventFilter::tick()
{
    if (m_active.isEmpty())
        return;
    // Read once, so that the filters of one round judge their deadlines by the same time.
    const qint64 now = m_clock();
    QVector<Live> kept;
    kept.reserve(m_active.size());
    // process() may offer nothing back into the chain, so the list is stable here.
    for (const Live &live : qAsConst(m_active)) {
        const int progress = live.filter->process(now, m_output, m_input);
        // Finished and Dropped both end the filter here.
        if (progress == AbstractFilteredEvent::Pending)
            kept.append(live);
    }
    // Dropping filters shifts the indices, so the look-ups are rebuilt: with three live filters
    // and the second finished, the third moves from index 2 to 1 but keeps its serial.
    m_active = kept;
    m_anchored.clear();
    m_position.clear();
    m_unanchored.clear();
    for (int i = 0; i < m_active.size(); ++i) {
        m_position.insert(m_active.at(i).serial, i);
        const QString anchor = m_active.at(i).filter->anchor();
        if (anchor.isEmpty())
            m_unanchored.append(i);
        else
            m_anchored.insert(anchor, m_active.at(i).serial);
    }
}
