#pragma once

#include "db/sharedfolder.h"
#include "watcher/event.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace HSync {

struct hsynccontext;

// What the sync manager needs of the session's shared-folder manager: the
// registry of the folder shares under the sync root, their markers, and the
// deletes it holds back so that a move of a shared folder is not taken for a
// delete. The sync events library implements it and installs its maker, as it
// installs the event factory.
//
// Markers (".harvobox" in a shared folder) are hints only: whatever acts on a
// share takes its owner and paths from the registry.
class SharedFolders : public QObject
{
    Q_OBJECT

public:
    using Maker = std::function<std::shared_ptr<SharedFolders>(std::shared_ptr<hsynccontext> context)>;

    explicit SharedFolders(QObject *parent = nullptr);
    ~SharedFolders() override;

    // Process-wide; set before a sync session starts.
    static void install(Maker maker);
    // The session's manager, or null when none is installed.
    static std::shared_ptr<SharedFolders> make(std::shared_ptr<hsynccontext> context);

    virtual bool loadShares() = 0;
    virtual bool addSharedFolder(const SharedFolder &share) = 0;
    virtual bool updateSharedFolder(const SharedFolder &share) = 0;
    virtual bool clearShare(const SharedFolder &share) = 0;
    virtual bool removeRemoteShare(const QString &path) = 0;
    // Removes the folder's marker and icon now, or retries shortly.
    virtual void clearSharedFolderMarkers(const QString &folder) = 0;

    // Registered by local or remote path.
    virtual bool isSharedFolder(const QString &path) const = 0;
    virtual SharedFolder shareInfo(const QString &path) const = 0;
    // The registered share of this id; an invalid record when none.
    virtual SharedFolder shareById(const QString &shareId) const = 0;
    virtual QPair<QString, QString> sharePaths(const QString &path) const = 0;
    virtual QPair<QString, QString> shareForPath(const QString &remotePath) const = 0;
    // A registered share strictly inside or around the path.
    virtual bool findShareAroundPath(const QString &path, QString *sharePath) const = 0;
    virtual bool sharedFoldersBelow(const QString &path, QStringList *paths) const = 0;
    // Inside a registered share whose folder is gone from the disk.
    virtual bool childOfDeletedShare(const QString &path) const = 0;

    // A folder whose marker names a registered share turned up at path: the
    // registration moves there; the old local path goes to oldPath.
    virtual bool beginMove(const QString &path, QString *oldPath) = 0;

    // Deletes held back for a little over two seconds.
    virtual void sharedFolderDeleted(std::shared_ptr<Event> event) = 0;
    virtual void sharedParentDeleted(std::shared_ptr<Event> event, const QStringList &sharePaths) = 0;
    virtual void sharedChildDeleted(const QString &path) = 0;
    virtual bool parentMarkedForDeletion(const QString &path, QString *parent) const = 0;
    virtual void clearPendingDelete(const QString &path) = 0;
    // The time since the last local event, for the retries of marker clearing.
    virtual void restartClock() = 0;

signals:
    void SharesUpdated(SharedFolderSet shares);
    void DelayedEvent(std::shared_ptr<Event> e);
};

} // namespace HSync
