#pragma once

#include "folderwatcher.h"

#include <QHash>
#include <QSet>

class QSocketNotifier;

namespace platform {

// inotify: one kernel watch per folder. Renames are paired by their cookie
// within one read; a half that stays unpaired is a move out of (Deleted) or
// into (Added) the watched trees.
class InotifyWatcher : public FolderWatcher
{
    Q_OBJECT
public:
    explicit InotifyWatcher(QObject *parent = nullptr);
    ~InotifyWatcher() override;

    AddResult add(const QString &root) override;
    bool remove(const QString &root) override;
    int watchedFolders() const override { return int(m_folders.size()); }

private:
    struct Folder
    {
        QString path;
        QSet<int> watches;
    };

    void readEvents();
    // errno of the first failure below the root, 0 when all were watched.
    int watchTree(int watch, const QString &folder);
    int watchFolder(int watch, const QString &folder);
    void forgetTree(const QString &folder, int watch = -1);
    QList<int> watchesOf(const QString &path) const;
    void emitEvent(int watch, int type, const QString &path, bool isDir, const QString &newPath = QString());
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
};

} // namespace platform
