#pragma once

#include "folderwatcher.h"
#include "watcher/filesystemwatcherprivate.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// The platform part on the system's folder watcher (inotify). A root that is
// deleted or moved away is reported as lost and as a changed root, then
// looked for once a second and watched again, with another changed root,
// when a folder is at its path again (which may be another one).
class LinuxFilesystemWatcherPrivate : public FilesystemWatcherPrivate
{
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<platform::FolderWatcher>()>;

    // The factory runs in the watcher thread (tests hand in a scripted one).
    explicit LinuxFilesystemWatcherPrivate(Factory factory = {}, int rearmMs = 1000);
    ~LinuxFilesystemWatcherPrivate() override;

protected:
    void addWatch(Watch *w) override;
    void removeWatch(Watch *w) override;
    void poll() override;

private:
    struct Root
    {
        QString path;
        int platformWatch = -1;
        bool lost = false;
    };

    void ensureWatcher();
    void platformChanged(const platform::WatchEvent &event);
    void rootLost(int platformWatch, const QString &root);
    // The front end's id of a watch of the system watcher, -1 when none.
    int idOf(int platformWatch) const;

    Factory m_factory;
    int m_rearmMs;
    std::unique_ptr<platform::FolderWatcher> m_watcher;
    QHash<int, Root> m_roots; // by the front end's watch id
    QTimer *m_rearm = nullptr;
};
