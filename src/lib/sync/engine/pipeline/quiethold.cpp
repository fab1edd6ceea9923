/*
 * Parks a file's event in m_held while QuietGate watches the file, and gives it to the m_release
 * callback once the gate signals or releaseAt forces it out. m_held finds the event by path and
 * m_order keeps the order of arrival for releaseAt; the two must change together.
 */
#include "pipeline/quiethold.h"

#include "pathcase.h"
#include "pipeline/quietgate.h"

namespace HSync {

QuietHold::QuietHold(Release release, QObject *parent)
    : QObject(parent)
    , m_release(std::move(release))
    , m_gate(new QuietGate(this))
{
    connect(m_gate, &QuietGate::settled, this, &QuietHold::release);
    // Never quiet within the gate's limit: the upload decides what follows.
    connect(m_gate, &QuietGate::restless, this, &QuietHold::release);
}

QuietHold::~QuietHold() = default;

bool QuietHold::take(const std::shared_ptr<Event> &event)
{
    if (!event || event->is_dir || (event->type != Event::Added && event->type != Event::Updated))
        return false;
    const QString &path = event->path;
    // m_release may hand the same event back to take; while its path is in m_passing it goes
    // through instead of being held again.
    if (m_passing.contains(path))
        return false;
    if (m_held.contains(path))
        return true;
    if (m_gate->hold(path))
        return false;
    m_held.insert(path, event);
    m_order.append(path);
    return true;
}

void QuietHold::releaseAt(const QString &path, bool folder)
{
    if (m_held.isEmpty())
        return;
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    // A copy, since release removes entries from m_order during the walk.
    const QStringList order = m_order;
    for (const QString &held : order) {
        if (platform::samePath(held, path) || (folder && platform::pathStartsWith(held, prefix))) {
            m_gate->drop(held);
            release(held);
        }
    }
}

void QuietHold::release(const QString &path)
{
    const std::shared_ptr<Event> event = m_held.take(path);
    if (!event)
        return;
    m_order.removeOne(path);
    m_passing.insert(path);
    m_release(event);
    m_passing.remove(path);
}

} // namespace HSync
