/*
 * Records remote paths in one hash and announces the full state after every change. The static
 * calls take the mutex, fetch the single instance and hand over to add or clearPath, which emit
 * StateChanged while the mutex is still held. A recorded path also stands for what lies below it,
 * so add skips paths already covered.
 */
#include "selective/selectiveindex.h"

#include "logger.h"
#include "textutils.h"

#include <QMutex>
#include <QMutexLocker>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SelectiveIndex"));
    return logger;
}

// Recursive: a receiver of StateChanged may read the state again.
QRecursiveMutex &indexMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

SelectiveIndex *&holder()
{
    static SelectiveIndex *index = nullptr;
    return index;
}

// Remote names: letter case does not make another folder on the service.
bool inside(const QString &folder, const QString &path)
{
    return isSubPath(folder, path, Qt::CaseInsensitive);
}

} // namespace

// The state type is registered so that StateChanged can also be queued to receivers in other
// threads.
SelectiveIndex::SelectiveIndex()
{
    qRegisterMetaType<HSync::SelectiveFilterState>("HSync::SelectiveFilterState");
}

SelectiveIndex *SelectiveIndex::instance()
{
    // The static calls already hold the mutex when they come here; this second lock works only
    // because the mutex is recursive.
    QMutexLocker lock(&indexMutex());
    if (!holder())
        holder() = new SelectiveIndex;
    return holder();
}

void SelectiveIndex::addFile(const QString &path)
{
    QMutexLocker lock(&indexMutex());
    instance()->add(path, false);
}

void SelectiveIndex::addFolder(const QString &path)
{
    QMutexLocker lock(&indexMutex());
    instance()->add(path, true);
}

void SelectiveIndex::clear(const QString &path)
{
    QMutexLocker lock(&indexMutex());
    instance()->clearPath(path);
}

SelectiveFilterState SelectiveIndex::state() const
{
    QMutexLocker lock(&indexMutex());
    SelectiveFilterState state;
    for (const auto &entry : m_entries)
        (entry->isFolder ? state.folders : state.files).append(entry->path);
    return state;
}

void SelectiveIndex::add(const QString &path, bool folder)
{
    // A lookup by key would miss a covering parent, so every entry is compared. With "/A"
    // recorded, "/a/b" is skipped; with "/a/b" recorded first, "/A" is added beside it and both
    // stay.
    for (const auto &entry : qAsConst(m_entries)) {
        if (entry->path == path || inside(entry->path, path))
            return;
    }
    auto entry = std::make_shared<SelectiveEntry>();
    entry->path = path;
    entry->isFolder = folder;
    m_entries.insert(path, entry);
    if (folder)
        log().trace(QStringLiteral("Added folder %1").arg(path));
    emit StateChanged(state());
}

void SelectiveIndex::clearPath(const QString &path)
{
    bool removed = false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const QString entryPath = (*it)->path;
        if (entryPath == path) {
            log().trace(QStringLiteral("cleared exact %1").arg(entryPath));
        } else if (inside(path, entryPath)) {
            log().trace(QStringLiteral("cleared child %1").arg(entryPath));
        } else {
            ++it;
            continue;
        }
        // erase returns the next entry, so only the branch that keeps an entry advances the
        // iterator.
        it = m_entries.erase(it);
        removed = true;
    }
    // One signal covers the whole clearing, however many entries went; none is sent if nothing
    // matched.
    if (removed)
        emit StateChanged(state());
}

} // namespace HSync
