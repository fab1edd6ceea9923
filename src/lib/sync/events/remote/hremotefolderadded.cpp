#include "remote/hremotefolderadded.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "db/hsyncdatabase.h"
#include "filerename.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "push/hnotification.h"
#include "remote/knowntreedelete.h"
#include "session/hsynccontext.h"
#include "upload/huploadevent.h"

#include <QFileInfo>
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
    QMetaObject::invokeMethod(this, &HRemoteFolderAdded::startDelayed, Qt::QueuedConnection);
    return true;
}

void HRemoteFolderAdded::startDelayed()
{
    HSyncFolderCache *cache = mContext ? mContext->folder_cache.get() : nullptr;
    QString aside;
    if (cache && !mLocalPath.isEmpty()) {
        aside = moveEditAside();
        if (!pathExists(mLocalPath) || !cache->contains(mLocalPath))
            cache->createFolder(mLocalPath);
        mSucceeded = cache->contains(mLocalPath);
        addActivity(SyncActivity(LocalFolderCreatedActivity, 1, OriginRecord()));
    } else {
        log().error(QStringLiteral("No local folder for %1").arg(mRemotePath));
    }
    if (!aside.isEmpty() && !mAborted) {
        mUpload = new HUploadEvent(aside, true);
        connect(mUpload, &HAbstractEvent::eventCompleted, this, &HRemoteFolderAdded::asideUploaded);
        if (mUpload->start())
            return;
        mUpload->deleteLater();
        mUpload = nullptr;
    }
    completeLater();
}

QString HRemoteFolderAdded::moveEditAside()
{
    const QFileInfo info(mLocalPath);
    if (!info.isFile() || info.isSymLink())
        return QString();
    // A file the service has seen as it is: the folder cache keeps it aside
    // as it makes the folder, as before.
    if (KnownTreeDelete(mContext).isKnownAndUnchanged(mLocalPath))
        return QString();
    QString aside = conflictedPath(mLocalPath);
    for (int i = 0; i < 1000 && pathExists(aside); ++i)
        aside = conflictedPath(aside);
    // Our own rename: its echo must not become a move of the service's folder.
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPaths(mLocalPath, aside);
    if (platform::renameNoReplace(mLocalPath, aside) != 0) {
        log().error(QStringLiteral("Unable to move %1 aside for the service's folder").arg(mLocalPath));
        return QString();
    }
    if (mContext->database)
        mContext->database->deleteFileByLocalPath(mLocalPath);
    log().info(QStringLiteral("Kept %1 as %2: the service has a folder there").arg(mLocalPath, aside));
    return aside;
}

void HRemoteFolderAdded::asideUploaded()
{
    // A failed upload leaves a block of its own, which the block index retries.
    if (!mUpload || sender() != mUpload)
        return;
    addActivities(mUpload->activities());
    mUpload->deleteLater();
    mUpload = nullptr;
    completeLater();
}

bool HRemoteFolderAdded::abortEvent()
{
    log().trace(QStringLiteral("Event aborting"));
    mAborted = true;
    if (mUpload) {
        // The copy has no row yet: the next confirmation sends it.
        disconnect(mUpload, nullptr, this, nullptr);
        mUpload->abortEvent();
        mUpload->deleteLater();
        mUpload = nullptr;
    }
    return true;
}

} // namespace HSync
