#pragma once

#include "folderwatcher.h"

#include <QHash>
#include <QSet>
#include <QVector>

#include <cstdint>

class QSocketNotifier;

namespace platform {

// inotify: one kernel watch per folder. Renames are paired by their cookie
// within one read; a half that stays unpaired is a move out of (Deleted) or
// into (Added) the watched trees, unless it went into a folder made a moment
// before: the kernel reports no new name there, and the entry is found by
// listing that folder. Events of one read keep their order.
class InotifyWatcher : public FolderWatcher
{
    Q_OBJECT
public:
    explicit InotifyWatcher(QObject *parent = nullptr);
    ~InotifyWatcher() override;

    // The call that adds one kernel watch (inotify_add_watch), process-wide.
    // Tests replace it to meet the user's watch limit (ENOSPC) without using
    // it up for every other program; nullptr restores the system call.
    using AddWatchCall = int (*)(int fd, const char *path, uint32_t mask);
    static void setAddWatchCall(AddWatchCall call);

    AddResult add(const QString &root) override;
    bool remove(const QString &root) override;
    int watchedFolders() const override { return int(m_folders.size()); }

private:
    struct Folder
    {
        QString path;
        QSet<int> watches;
    };

    // An event of one read, held until the read's renames are paired.
    struct Queued
    {
        QList<int> watches;
        int type = 0;
        QString path;
        QString newPath;
        bool isDir = false;
        // A folder's first half of a rename: the kernel watches it and its
        // tree had, which a new folder of its name never shares.
        QList<int> descriptors;
        // Found by listing a folder that has just been watched.
        bool listed = false;
        bool dropped = false;
    };

    void readEvents();
    // The halves of renames that found no partner in the read: a move into
    // a folder made so recently that it was not watched yet (its entry was
    // found by listing that folder), else a move out of the watched trees.
    void settleMoves(const QHash<uint32_t, int> &moves);
    void flushBatch();
    // A folder's rename whose first half names a folder met watched under a
    // new path in this read: told as that move at once.
    bool settleFolderMove(Queued &first);
    // Listed entries at (for a folder: at or below) a path that a rename of
    // this read explains.
    void dropListedAt(const QString &path, bool isDir);
    // A folder and everything below it took another name; their kernel
    // watches went with them.
    void rebaseTree(const QString &from, const QString &to);
    // errno of the first failure below the root, 0 when all were watched.
    int watchTree(int watch, const QString &folder, bool rootWatched = false);
    int watchFolder(int watch, const QString &folder);
    QList<int> descriptorsBelow(const QString &folder) const;
    void forgetDescriptors(const QList<int> &descriptors);
    QList<int> watchesOf(const QString &path) const;
    void emitEvent(int watch, int type, const QString &path, bool isDir, const QString &newPath = QString(),
        bool listed = false);
    // Added for every entry below a folder that has just been watched.
    void announceContents(const QList<int> &watches, const QString &folder);
    // By value: the caller's text may live in a folder entry this removes.
    void loseRoot(QString root);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    int m_nextWatch = 1;
    QHash<QString, int> m_roots;
    QHash<int, Folder> m_folders; // by kernel watch descriptor
    QHash<QString, int> m_descriptors; // folder path to descriptor
    // While a read is handled its events wait here, in the order they came.
    bool m_batching = false;
    QVector<Queued> m_batch;
    QMultiHash<QString, int> m_listedAt; // path of a listed entry to its places in m_batch
    // Folders of this read found watched already under another path: new
    // path to the one their watch had.
    QHash<QString, QString> m_seenElsewhere;
};

} // namespace platform
