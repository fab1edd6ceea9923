/*
 * Keeps the local transforms that could not be applied and tries them again on each timer tick or
 * retry call. New entries pass through add, which uses relate to drop or displace overlapping
 * ones; resolve then applies what is pending and takes out what succeeds. The entry list is shared
 * between threads under m_lock, which is not recursive, so signals and callbacks go out after it
 * is released.
 */
#include "transforms/index.h"

#include "logger.h"
#include "pathcase.h"
#include "textutils.h"

#include <QTimerEvent>

namespace transforms {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("TI"));
    return l;
}

// Swaps the leading oldPath for newPath and returns other paths unchanged. With "/a/b" moved to
// "/x", "/a/b/c.txt" loses its first 4 characters and becomes "/x/c.txt".
QString replacedPrefix(const QString &text, const QString &oldPath, const QString &newPath)
{
    if (platform::samePath(text, oldPath) || isSubPath(oldPath, text))
        return newPath + text.mid(oldPath.size());
    return text;
}

} // namespace

std::shared_ptr<index> index::instance()
{
    static const std::shared_ptr<index> registry = [] {
        qRegisterMetaType<transforms::transform_ptr>("transforms::transform_ptr");
        return std::make_shared<index>();
    }();
    return registry;
}

index::index(int intervalMs)
    : m_intervalMs(intervalMs)
{
    // Queued connections carrying added or removed need the type registered under this name.
    qRegisterMetaType<transforms::transform_ptr>("transforms::transform_ptr");
}

index::~index() = default;

// The order of tests decides the answer when several hold: equality before containment, target
// before source. With source "/a/x" and target "/a/y", the path "/a" gives TargetBelowPath
// although the source lies below it too.
relation index::relate(const QString &path, const transform_ptr &t, Qt::CaseSensitivity cs)
{
    if (path.compare(t->target, cs) == 0)
        return PathIsTarget;
    if (path.compare(t->source, cs) == 0)
        return PathIsSource;
    if (isSubPath(t->target, path, cs))
        return PathBelowTarget;
    if (isSubPath(t->source, path, cs))
        return PathBelowSource;
    if (isSubPath(path, t->target, cs))
        return TargetBelowPath;
    if (isSubPath(path, t->source, cs))
        return SourceBelowPath;
    return Unrelated;
}

// The first related entry in insertion order wins; with none, the transform is null.
QPair<relation, transform_ptr> index::lookup(const QString &path) const
{
    QMutexLocker lock(&m_lock);
    for (const transform_ptr &t : m_entries) {
        const relation r = relate(path, t, platform::pathCaseSensitivity());
        if (r != Unrelated)
            return { r, t };
    }
    return { Unrelated, transform_ptr() };
}

void index::add(const transform_ptr &t)
{
    if (!t)
        return;
    // Must run before the lock is taken below, since lookup locks the same mutex.
    const relation r = lookup(t->source).first;
    if (r == PathBelowSource || r == TargetBelowPath || r == PathIsSource)
        return;
    QList<transform_ptr> displaced;
    bool startTimer = false;
    {
        QMutexLocker lock(&m_lock);
        if (r == SourceBelowPath) {
            // The index advances only past entries that stay, because takeAt moves the next one
            // into the freed slot.
            for (int i = 0; i < m_entries.size();) {
                if (isSubPath(t->source, m_entries.at(i)->source))
                    displaced.append(m_entries.takeAt(i));
                else
                    ++i;
            }
        }
        m_entries.append(t);
        // Set once under the lock, so concurrent adds queue a single timer start.
        startTimer = !m_timerRequested;
        m_timerRequested = true;
    }
    // The timer belongs to the registry's thread, whichever thread registers.
    if (startTimer)
        QMetaObject::invokeMethod(this, &index::startTimerHere, Qt::QueuedConnection);
    // Signals go out without the lock: a receiver may call back.
    for (const transform_ptr &d : qAsConst(displaced))
        emit removed(d);
    emit added(t);
}

void index::startTimerHere()
{
    if (!m_timer.isActive())
        m_timer.start(m_intervalMs, Qt::CoarseTimer, this);
}

// Drops pending transforms by their source without running their callbacks, and returns how many
// went.
int index::remove(const QString &path)
{
    QList<transform_ptr> gone;
    {
        QMutexLocker lock(&m_lock);
        for (int i = 0; i < m_entries.size();) {
            if (isSubPath(path, m_entries.at(i)->source))
                gone.append(m_entries.takeAt(i));
            else
                ++i;
        }
    }
    for (const transform_ptr &t : qAsConst(gone))
        emit removed(t);
    return gone.size();
}

int index::rebase(const QString &oldPath, const QString &newPath)
{
    QMutexLocker lock(&m_lock);
    int changed = 0;
    for (const transform_ptr &t : qAsConst(m_entries)) {
        if (!isSubPath(oldPath, t->source))
            continue;
        // Edited in place, so holders of the same transform see the new paths. A target outside
        // the moved folder keeps its path.
        t->source = replacedPrefix(t->source, oldPath, newPath);
        t->target = replacedPrefix(t->target, oldPath, newPath);
        for (const fix_ptr &f : qAsConst(t->m_fixes)) {
            f->from = replacedPrefix(f->from, oldPath, newPath);
            f->to = replacedPrefix(f->to, oldPath, newPath);
        }
        ++changed;
    }
    return changed;
}

int index::count() const
{
    QMutexLocker lock(&m_lock);
    return m_entries.size();
}

QList<transform_ptr> index::entries() const
{
    QMutexLocker lock(&m_lock);
    return m_entries;
}

// The argument selects nothing: one call runs a pass over the whole list.
void index::retry(transform_ptr tr)
{
    Q_UNUSED(tr)
    resolve();
}

void index::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        resolve();
}

void index::resolve()
{
    QList<transform_ptr> resolved;
    {
        // Held across the renames, so the sync thread never sees a half pass.
        QMutexLocker lock(&m_lock);
        const int before = m_entries.size();
        for (int i = 0; i < m_entries.size();) {
            // Runs with m_lock held, so apply must not call back into this registry.
            if (apply(m_entries.at(i))->code == 0)
                resolved.append(m_entries.takeAt(i));
            else
                ++i;
        }
        if (before > 0)
            log().trace(QStringLiteral("Resolved : %1 / %2 transforms").arg(resolved.size()).arg(before));
    }
    for (const transform_ptr &t : qAsConst(resolved)) {
        for (const auto &callback : t->callbacks())
            callback();
        emit removed(t);
    }
}

} // namespace transforms
