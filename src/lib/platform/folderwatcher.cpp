/*
 * Registers the event type for queued signals and builds the inotify watcher behind the
 * FolderWatcher interface.
 */
#include "folderwatcher.h"

#include "inotifywatcher.h"

namespace platform {

void FolderWatcher::registerMetaType()
{
    qRegisterMetaType<platform::WatchEvent>("platform::WatchEvent");
}

std::unique_ptr<FolderWatcher> createFolderWatcher(QObject *parent)
{
    return std::make_unique<InotifyWatcher>(parent);
}

} // namespace platform
