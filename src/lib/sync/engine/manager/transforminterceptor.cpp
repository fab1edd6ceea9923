/*
 * Holds back file events whose names need fixing, or which touch a path with a fix still pending,
 * and releases other events in their place. process() returns true when the event itself must not
 * go on; the replacements collect until takeReleased() fetches them. A fix that cannot be applied
 * at once waits in the registry, and its callback later files a request for attention. That
 * request goes through a separate locked list, while m_released has no lock, so process() and
 * takeReleased() belong on one thread.
 */
#include "manager/transforminterceptor.h"

#include "transforms/index.h"
#include "transforms/transform.h"

#include <QDebug>
#include <QMutexLocker>

namespace HSync {

// A null registry means the shared instance, so pending fixes are then common to its other users.
TransformInterceptor::TransformInterceptor(std::shared_ptr<transforms::index> registry)
    : m_registry(registry ? std::move(registry) : transforms::index::instance())
{
}

TransformInterceptor::~TransformInterceptor() = default;

TransformInterceptor::Kind TransformInterceptor::kindOf(const Event &e)
{
    switch (e.type) {
    case Event::Added:
    case Event::Updated:
    case Event::FolderChanged:
        return Change;
    case Event::Deleted:
        return Delete;
    case Event::Moved:
    case Event::MightHaveMoved:
        return Move;
    default:
        return Other;
    }
}

bool TransformInterceptor::process(const Event &e)
{
    const Kind kind = kindOf(e);
    return kind == Move ? processMove(e) : processOther(e, kind);
}

// First come moves between two names that need no fix, where pending transforms on either side
// decide; then those with a source that needs one, and last those where just the destination does.
bool TransformInterceptor::processMove(const Event &e)
{
    const auto sourceFix = transforms::make_fix(e.path);
    const auto destFix = transforms::make_fix(e.new_path);
    const bool sourceNeeds = sourceFix->kind != transforms::NoAction;
    const bool destNeeds = destFix->kind != transforms::NoAction;

    if (!sourceNeeds && !destNeeds) {
        qDebug("no transform. checking for matches");
        const int s = m_registry->lookup(e.path).first;
        const int d = m_registry->lookup(e.new_path).first;
        // Carries the pending transforms along to the new path and returns false, so that the move
        // itself goes on as well.
        const auto rebase = [&] {
            qDebug("Moving transform %s >> %s", qPrintable(e.path), qPrintable(e.new_path));
            m_registry->rebase(e.path, e.new_path);
            return false;
        };
        if (s != transforms::Unrelated) {
            qDebug("source match");
            if (d != transforms::Unrelated) {
                qDebug("source & destination match. ignoring");
                return false;
            }
            qDebug("no destination match");
            switch (s) {
            case transforms::PathBelowSource:
                // The item left a folder whose new name is pending: it
                // arrives at its destination as new.
                releaseAdded(e, e.new_path);
                releaseDeleted(e);
                return true;
            // The deletion is released and the move still goes on, unlike the case above, where
            // Added and Deleted replace it.
            case transforms::PathBelowTarget:
                releaseDeleted(e);
                return false;
            default:
                return rebase();
            }
        }
        if (d != transforms::Unrelated) {
            qDebug("destination match");
            qDebug("no source match");
            switch (d) {
            case transforms::SourceBelowPath:
            case transforms::TargetBelowPath:
                return rebase();
            // The destination lies in a folder whose fix is pending, so the item counts as gone
            // from its old place and the move is held back.
            case transforms::PathBelowSource:
                releaseDeleted(e);
                return true;
            default:
                return false;
            }
        }
        qDebug("no match. all good");
        return false;
    }
    // A source in need of a fix holds the move back in any case. If the destination needs one too,
    // its transform is just registered here, not applied.
    if (sourceNeeds) {
        qDebug("from blocked");
        if (destNeeds) {
            qDebug("to blocked");
            m_registry->add(destFix);
        } else {
            qDebug("to not blocked. this is probably fixing itself?");
        }
        return true;
    }
    // A rename, once under its fixed name, is a rename as any other: the
    // service moves the item with everything inside. Until then the item
    // counts as gone.
    const bool renamed = e.type == Event::Moved;
    // With a fix that turns the new name into "b", MightHaveMoved from "a" releases Deleted "a",
    // then Added "b". Moved releases the single event Moved "a" to "b", and Deleted "a" if the fix
    // fails.
    if (!renamed)
        releaseDeleted(e);
    if (transformPath(e, e.new_path, false)) {
        qDebug("to transformed. all good");
        return true;
    }
    if (renamed)
        releaseDeleted(e);
    return true;
}

// Pending transforms come first; the event's own name is checked when none is related to its path.
bool TransformInterceptor::processOther(const Event &e, Kind kind)
{
    const auto match = m_registry->lookup(e.path);
    if (match.first != transforms::Unrelated) {
        qDebug("query match");
        const transforms::transform_ptr &t = match.second;
        switch (match.first) {
        case transforms::SourceBelowPath:
            // The folder takes its pending transforms with it when deleted; the event passes in
            // any case.
            if (kind == Delete) {
                qDebug("delete of parent: %s", qPrintable(e.path));
                m_registry->remove(e.path);
            }
            return false;
        // Anything inside a folder with a pending fix is held back, whatever the kind of event.
        case transforms::PathBelowSource:
        case transforms::PathBelowTarget:
            qDebug("ignoring due to parent : %s >> %s", qPrintable(t->toString()),
                qPrintable(transforms::make_fix(e.path)->toString()));
            return true;
        case transforms::TargetBelowPath:
        case transforms::PathIsSource:
            // The event's own path: the second path is empty but for moves.
            if (kind == Delete) {
                // Cleared so that no fix stays pending for an item that is gone; the deletion
                // itself goes on.
                const int cleared = m_registry->remove(e.path);
                qDebug("cleared %d transforms based on delete of source %s", cleared, qPrintable(e.path));
                return false;
            }
            if (kind == Change) {
                qDebug("Invalid Event::Added for parent [%s] of existing transform %s [%s]",
                    qPrintable(e.path), match.first == transforms::PathIsSource ? "source" : "destination",
                    qPrintable(match.first == transforms::PathIsSource ? t->source : t->target));
                return true;
            }
            return false;
        default:
            return false;
        }
    }
    if (transforms::make_fix(e.path)->kind == transforms::NoAction)
        return false;
    qDebug("transform needed");
    if (transformPath(e, e.path, true))
        qDebug("performed transform");
    // Held back either way: a successful fix has released its replacement, and a failed one waits
    // in the registry.
    return true;
}

// Applies the fix for path and releases the event under the fixed name, or registers the transform
// and returns false. reportRenames is set for events other than moves and passes each step to the
// rename callback.
bool TransformInterceptor::transformPath(const Event &e, const QString &path, bool reportRenames)
{
    const transforms::transform_ptr t = transforms::make_fix(path);
    const QList<transforms::fix_ptr> steps = t->fixes();
    const auto outcome = transforms::apply(t);
    // No outcome at all counts as success, as does code 0.
    if (outcome && outcome->code != 0) {
        qDebug(reportRenames ? "not able to perform transform. adding to async-do"
                             : "not able to perform transform. adding to index");
        const QString text = e.toString();
        const QString target = t->target;
        // The callback may run after this object is gone, so it holds the list weakly and does
        // nothing once that has expired. It captures copies of the texts rather than the
        // transform, which would otherwise keep itself alive through its own callback.
        std::weak_ptr<Pending> pending = m_pending;
        t->add_callback([pending, text, target] {
            qDebug("doing after : %s", qPrintable(text));
            if (const auto alive = pending.lock())
                addAttention(*alive, target);
        });
        m_registry->add(t);
        return false;
    }
    if (e.type == Event::Moved)
        m_released.append(make_event(Event::Moved, e.path, e.is_dir, t->target));
    else
        releaseAdded(e, t->target);
    if (reportRenames && m_onRename) {
        for (const transforms::fix_ptr &step : steps)
            m_onRename(step->from, step->to);
    }
    return true;
}

QList<std::shared_ptr<Event>> TransformInterceptor::takeReleased()
{
    {
        QMutexLocker lock(&m_pending->mutex);
        // Requests for attention come after the events released by process(). The lock covers just
        // this list, which callbacks may fill meanwhile.
        m_released.append(m_pending->events);
        m_pending->events.clear();
    }
    // Leaves an empty list behind, so no event is handed out twice.
    return std::exchange(m_released, {});
}

void TransformInterceptor::setRenameCallback(RenameCallback callback)
{
    m_onRename = std::move(callback);
}

void TransformInterceptor::releaseAdded(const Event &e, const QString &path)
{
    qDebug("Adding new upload %s", qPrintable(path));
    m_released.append(make_event(Event::Added, path, e.is_dir));
}

void TransformInterceptor::releaseDeleted(const Event &e)
{
    // For a move, e.path is the source, so this reports the old place as gone.
    m_released.append(make_event(Event::Deleted, e.path, e.is_dir));
}

void TransformInterceptor::asyncResolve(const QString &path)
{
    addAttention(*m_pending, path);
}

void TransformInterceptor::addAttention(Pending &pending, const QString &path)
{
    qDebug("Adding to async resolve : %s", qPrintable(path));
    QMutexLocker lock(&pending.mutex);
    pending.events.append(make_event(Event::FolderNeedsAttention, path, true));
}

} // namespace HSync
