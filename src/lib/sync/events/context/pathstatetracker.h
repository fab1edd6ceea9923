#pragma once

#include <QString>

namespace HSync {

// The Explorer side of the working marks: the sync's path watcher keeps which
// paths events are working on and answers overlay queries from them.
class PathStateTracker
{
public:
    virtual ~PathStateTracker() = default;
    virtual void addWorkingFile(const QString &path) = 0;
    virtual void removeWorkingFile(const QString &path) = 0;
    // shellext::net::PathState value: 0 none, 1 updated, 2 working, 3 excluded, 4 error.
    virtual int overlayState(const QString &path) = 0;
};

// The folder cache side: a folder holding a file being worked on is not up to date.
class FolderWorkTracker
{
public:
    virtual ~FolderWorkTracker() = default;
    virtual void addWorkingFile(const QString &path) = 0;
    virtual void clearWorkingFile(const QString &path) = 0;
    virtual void saveFolderStates() = 0;
    // The cache holds a folder at the path.
    virtual bool contains(const QString &) const { return false; }
    // Id of the folder holding the path, made on disk and in the cache when
    // missing; 0 for the sync root, 0 or less on failure.
    virtual qint64 parentFolderId(const QString &) { return 0; }
    // Removes the folder and all below it from the cache and the database.
    virtual bool deleteFolder(const QString &) { return false; }
};

} // namespace HSync
