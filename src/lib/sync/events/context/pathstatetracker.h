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
};

} // namespace HSync
