/*
 * Derives the state of a local path from several sources asked in a fixed order, where the first
 * that applies decides. The slots keep two sets of exact path strings, files being worked on and
 * files in error; what these do not settle comes from the blocks, the folder cache and the
 * database row. pathStateChanged carries only the path, so a listener has to query the state
 * itself.
 */
#include "pathstate/hsyncpathwatcher.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "db/hsyncdatabase.h"
#include "filters/hpathblacklist.h"
#include "session/hsynccontext.h"

#include <QFileInfo>

namespace HSync {

HSyncPathWatcher::HSyncPathWatcher(std::shared_ptr<hsynccontext> context)
    : m_context(context)
{
}

HSyncPathWatcher::~HSyncPathWatcher() = default;

void HSyncPathWatcher::addWorkingFile(QString filepath)
{
    // New work on a path ends its earlier error; a signal goes out here only if there was one.
    removeErrorFile(filepath);
    m_working.insert(filepath);
}

void HSyncPathWatcher::removeWorkingFile(QString filepath)
{
    if (!m_working.contains(filepath))
        return;
    emit pathStateChanged(filepath);
    m_working.remove(filepath);
}

void HSyncPathWatcher::addErrorFile(QString filepath)
{
    m_errors.insert(filepath);
}

void HSyncPathWatcher::removeErrorFile(QString filepath)
{
    if (!m_errors.contains(filepath))
        return;
    emit pathStateChanged(filepath);
    m_errors.remove(filepath);
}

void HSyncPathWatcher::folderStateChanged(QString path)
{
    emit pathStateChanged(path);
}

int HSyncPathWatcher::pathSyncState(const QString &path) const
{
    // Upload blocks come first and outrank even a path in m_working.
    if (BlockIndex::hasUploadBlockUnder(path))
        return InError;
    if (m_working.contains(path))
        return Working;
    // Asked after m_working, so a path in both sets shows Working until removeWorkingFile takes it
    // out.
    if (m_errors.contains(path))
        return InError;
    if (BlockIndex::hasBlockFor(path))
        return Working;
    // Locked once, so the context stays alive for the rest of the call. When it is gone, a folder
    // gives NoState and a file Working.
    const std::shared_ptr<hsynccontext> context = m_context.lock();
    const QFileInfo info(path);
    if (info.isDir()) {
        // isDir() follows links, so a link to a folder gets this far and has to be turned away
        // here.
        if (info.isSymLink() || !context || !context->folder_cache || !context->folder_cache->contains(path))
            return NoState;
        return context->folder_cache->folderState(path) == SyncFolder::Updated ? InSync : Working;
    }
    // A file that is never synced gets no row; it must not show as busy forever.
    if (context && context->blacklist && context->blacklist->isBlacklisted(path))
        return NoState;
    if (!context || !context->database)
        return Working;
    // A file without a row counts as Working, as does one whose row is in another state.
    const HSyncFile row = context->database->getFileByLocalPath(path);
    return row.isValid() && row.state() == UpdatedFileState ? InSync : Working;
}

int HSyncPathWatcher::overlayState(const QString &path) const
{
    // The two enums number their states differently, so a cast would not do: InSync is 2, but 2
    // means OverlayWorking to the overlay.
    switch (pathSyncState(path)) {
    case Working:
        return OverlayWorking;
    case InSync:
        return OverlayUpdated;
    case InError:
        return OverlayError;
    default:
        return OverlayNone;
    }
}

} // namespace HSync
