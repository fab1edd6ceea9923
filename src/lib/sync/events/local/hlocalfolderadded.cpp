/*
 * Creates a locally added folder on the service. start() queues startAddingFolderToRemote(), which
 * checks cache and disk again, enters the folder in the cache and posts mkDir; added() then keeps
 * the entry or removes it. mSucceeded changes along the way: true before the start, false from
 * start() on, true again when the request is posted, and false if the reply reports a failure. The
 * paths that do not wait for a reply end in finishEvent() at once.
 */
#include "local/hlocalfolderadded.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "db/hsyncdatabase.h"
#include "db/syncfolder.h"
#include "filesystem.h"
#include "hftpfolder.h"
#include "logger.h"
#include "operations/cancellable.h"
#include "operations/stub.h"
#include "replyxml.h"
#include "session/hsynccontext.h"
#include "shellhelpers.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HLFA"));
    return logger;
}

} // namespace

HLocalFolderAdded::HLocalFolderAdded(const QString &path)
    : HAbstractEvent(QStringLiteral("HLocalFolderAdded"))
    , mPath(path)
{
}

int HLocalFolderAdded::type() const
{
    return LocalFolderAddedType;
}

QString HLocalFolderAdded::describe() const
{
    return QStringLiteral("FADDED %1").arg(mPath);
}

bool HLocalFolderAdded::cachedAsUpdated() const
{
    // Also answers before a context is set or a cache exists: false then, which makes the event
    // count as needed.
    HSyncFolderCache *cache = mContext ? mContext->folder_cache.get() : nullptr;
    return cache && cache->contains(mPath) && cache->folderState(mPath) == SyncFolder::Updated;
}

bool HLocalFolderAdded::stillNeeded()
{
    return !cachedAsUpdated();
}

bool HLocalFolderAdded::start()
{
    if (isStarted())
        return false;
    markStarted();
    mSucceeded = false;
    QMetaObject::invokeMethod(this, &HLocalFolderAdded::startAddingFolderToRemote, Qt::QueuedConnection);
    return true;
}

void HLocalFolderAdded::startAddingFolderToRemote()
{
    // Asked again although stillNeeded() exists, since the cache may have changed between queueing
    // and this call.
    if (cachedAsUpdated()) {
        log().trace(QStringLiteral("Already contains? %1").arg(mPath));
        mSucceeded = true;
        finishEvent();
        return;
    }
    // Moved or removed before its turn: that change has its own event, and a
    // folder made on the service now would stand on no disk while the cache
    // took it for synced. A row a comparison made for it meanwhile is stale:
    // failing asks for the comparison again, which settles all three sides.
    const QFileInfo here(mPath);
    // A link to a folder passes isDir(), so it is ruled out separately.
    if (!here.isDir() || here.isSymLink()) {
        mSucceeded = !mContext->folder_cache->contains(mPath);
        log().info(QStringLiteral("Gone before it was posted: %1%2")
                       .arg(mPath, mSucceeded ? QString() : QStringLiteral(" (compared again)")));
        finishEvent();
        return;
    }
    const QString remote = remotePathFor(mPath);
    // The order matters: the cache entry is made only after the remote path and the api are known
    // to be there, so these failures leave no entry behind.
    if (remote.isEmpty() || !mContext->api || mContext->folder_cache->createFolder(mPath) <= 0) {
        log().error(QStringLiteral("Failed to post path %1").arg(mPath));
        finishEvent();
        return;
    }
    // Set ahead of the reply; added() only lowers it on an error.
    mSucceeded = true;
    const QPointer<HLocalFolderAdded> self(this);
    mCancellable = mContext->api->post_and_process(remote,
        [self](QByteArray data, Error error) {
            if (self)
                self->added(data, error);
        },
        { { QStringLiteral("mkDir"), QStringLiteral("true") } });
}

void HLocalFolderAdded::added(const QByteArray &reply, Error error)
{
    Hftp::Folder element;
    if (error.code() == Error::NoError) {
        // A reply without a readable folder leaves it not deleted: the
        // service's answer was a success.
        (void)Hftp::replyxml::readElement(
            reply, QStringLiteral("folder"), [&element](QXmlStreamReader &r) { element = Hftp::Folder(r); });
        if (element.deleted)
            error = Error(Error::Incomplete, QStringLiteral("Folder is deleted"));
    }
    // Takes back the entry made before posting, so the folder is not held in the cache as one the
    // service has.
    if (error.code() != Error::NoError) {
        if (!mContext->folder_cache->deleteFolder(mPath))
            log().trace(QStringLiteral("Failed to unset folder %1").arg(mPath));
        log().error(QStringLiteral("Failed to post path %1").arg(mPath));
        mSucceeded = false;
        finishEvent();
        return;
    }
    SyncFolder row = mContext->database->getFolderByLocalPath(mPath);
    // Only a folder row that is empty on disk is moved from NotUpdated to Updated here; one with
    // content keeps its state.
    if (row.isValid() && row.state() == SyncFolder::NotUpdated && row.isEmptyOnDisk()) {
        row.setState(SyncFolder::Updated);
        if (!mContext->database->updateFolder(row))
            log().error(QStringLiteral("Unable to set folder to updated"));
    }
    // Done for empty folders only. A failed cache update is logged and does not fail the event, as
    // the folder already exists on the service.
    if (isFolderEmpty(mPath)) {
        if (!mContext->folder_cache->updateEmptyFolder(mPath, true))
            log().error(QStringLiteral("Unable to update empty folder"));
        platform::shell_notify_path_changed(mPath);
        log().trace(QStringLiteral("Posted empty folder %1").arg(mPath));
    }
    addActivity(SyncActivity(RemoteFolderCreatedActivity, 1, OriginRecord()));
    finishEvent();
}

void HLocalFolderAdded::finishEvent()
{
    emit eventCompleted();
}

bool HLocalFolderAdded::abortEvent()
{
    log().trace(QStringLiteral("Event aborting"));
    return abortRequests();
}

} // namespace HSync
