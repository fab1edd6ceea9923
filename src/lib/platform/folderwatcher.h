#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

// Watches folder trees for changes. A watch covers a root and every folder
// below it, including folders that appear later; symbolic links are not
// followed. Events arrive on the thread the watcher lives in.
namespace platform {

struct WatchEvent
{
    enum Type {
        Added = 1,
        Updated = 2,
        Deleted = 4,
        // path is the old name, newPath the new one.
        Moved = 8,
        // Events were lost (the kernel queue overflowed): path is the watched
        // root and the whole tree must be scanned again.
        Overflow = 16,
    };

    int watch = -1;
    int type = 0;
    QString path;
    QString newPath;
    // The path is (for a move: was) a folder.
    bool isDir = false;
};

class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    struct AddResult
    {
        int watch = -1;
        // errno of the failure; with watch >= 0 some folders below the root are
        // not watched (ENOSPC: the user's watch limit is reached).
        int error = 0;
    };

    using QObject::QObject;

    // Watching the same root twice gives the watch it already has.
    virtual AddResult add(const QString &root) = 0;
    // false when the root is not watched.
    virtual bool remove(const QString &root) = 0;
    // Folders currently watched under all roots.
    virtual int watchedFolders() const = 0;

    // Registers "platform::WatchEvent" for queued connections; harmless to repeat.
    static void registerMetaType();

    // A folder that appears (made, or moved in from outside) is watched first
    // and then listed: Added for everything already in it, each folder before
    // its contents. Off by default: a scan of the folder does that work.
    void setReportNewFolderContents(bool on) { m_reportNewFolderContents = on; }
    bool reportsNewFolderContents() const { return m_reportNewFolderContents; }

signals:
    void changed(const platform::WatchEvent &event);
    // Folders below the root could not be watched (watch limit, permissions):
    // changes there arrive only through scans.
    void incomplete(int watch, const QString &root, int error);
    // The root itself was deleted or moved away: the watch has ended and the
    // root is no longer watched (add it again once it is back).
    void rootLost(int watch, const QString &root);

private:
    bool m_reportNewFolderContents = false;
};

// The system's watcher (inotify on Linux).
std::unique_ptr<FolderWatcher> createFolderWatcher(QObject *parent = nullptr);

} // namespace platform

Q_DECLARE_METATYPE(platform::WatchEvent)
