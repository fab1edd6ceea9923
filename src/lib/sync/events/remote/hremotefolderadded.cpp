#include "remote/hremotefolderadded.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "filesystem.h"
#include "logger.h"
#include "push/hnotification.h"
#include "session/hsynccontext.h"

#include <QMetaObject>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HRFA"));
    return logger;
}

} // namespace

HRemoteFolderAdded::HRemoteFolderAdded(const HNote::HNotification &notification)
    : HRemoteFolderAdded(notification.path(), notification.uuid())
{
}

HRemoteFolderAdded::HRemoteFolderAdded(const QString &remotePath, const HUuid &uuid)
    : HAbstractEvent(QStringLiteral("HRemoteFolderAdded"))
    , mRemotePath(remotePath)
    // Checked: a path outside the remote root makes nothing here.
    , mLocalPath(withoutTrailingSlash(localPathFor(remotePath)))
    , mUuid(uuid)
{
}

int HRemoteFolderAdded::type() const
{
    return RemoteFolderAddedType;
}

QString HRemoteFolderAdded::describe() const
{
    return QStringLiteral("REMFADDED %1").arg(mRemotePath);
}

bool HRemoteFolderAdded::start()
{
    if (isStarted())
        return false;
    markStarted();
    QMetaObject::invokeMethod(this, "startDelayed", Qt::QueuedConnection);
    return true;
}

void HRemoteFolderAdded::startDelayed()
{
    HSyncFolderCache *cache = mContext ? mContext->folder_cache.get() : nullptr;
    if (cache && !mLocalPath.isEmpty()) {
        if (!pathExists(mLocalPath) || !cache->contains(mLocalPath))
            cache->createFolder(mLocalPath);
        mSucceeded = cache->contains(mLocalPath);
        addActivity(SyncActivity(LocalFolderCreatedActivity, 1, OriginRecord()));
    } else {
        log().error(QStringLiteral("No local folder for %1").arg(mRemotePath));
    }
    completeLater();
}

bool HRemoteFolderAdded::abortEvent()
{
    log().trace(QStringLiteral("Event aborting"));
    mAborted = true;
    return true;
}

} // namespace HSync
