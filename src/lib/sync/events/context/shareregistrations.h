#pragma once

#include "db/sharedfolder.h"

#include <QList>
#include <QString>
#include <memory>

namespace HSync {

// What the move and delete events need of the shared-folder manager: the
// registrations of shared folders by local path. The manager implements it
// and installs itself while a session runs; with none installed no folder
// counts as shared.
class ShareRegistrations
{
public:
    virtual ~ShareRegistrations() = default;

    virtual bool isSharedFolder(const QString &localPath) const = 0;
    // The shares registered strictly inside the folder.
    virtual QList<SharedFolder> sharedFoldersBelow(const QString &localPath) const = 0;
    virtual bool moveSharedFolder(const QString &from, const QString &to) = 0;
    // Drops the share registered under the remote path.
    virtual bool removeRemoteShare(const QString &remotePath) = 0;

    // Sync thread only. Held weakly: the caller keeps it alive.
    static void install(std::shared_ptr<ShareRegistrations> registrations);
    static std::shared_ptr<ShareRegistrations> installed();
};

// The folder holds a shared-folder marker file.
bool hasShareMarker(const QString &folder);

} // namespace HSync
