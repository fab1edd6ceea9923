#pragma once

#include "db/sharedfolder.h"

#include <QPair>
#include <QString>

namespace HSync {

// What the sync manager's handling of share notifications needs of the
// session's shared-folder registry. The registry keeps the records in the
// sync database and in the folders' marker files; paths are remote or local
// paths of registered shares.
class ShareRegistry
{
public:
    virtual ~ShareRegistry() = default;

    virtual bool isSharedFolder(const QString &path) const = 0;
    // An invalid record when none is registered for the path.
    virtual SharedFolder shareInfo(const QString &path) const = 0;
    // The local path and name of the share at the path, respectively of the
    // share holding the path; two empty texts when none.
    virtual QPair<QString, QString> sharePaths(const QString &path) const = 0;
    virtual QPair<QString, QString> shareForPath(const QString &path) const = 0;

    virtual bool addSharedFolder(const SharedFolder &share) = 0;
    virtual bool updateSharedFolder(const SharedFolder &share) = 0;
    virtual bool removeRemoteShare(const QString &remotePath) = 0;
    // Registration, marker file and folder icon.
    virtual bool clearShare(const SharedFolder &share) = 0;
};

} // namespace HSync
