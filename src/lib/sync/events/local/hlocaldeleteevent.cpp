/*
 * Carries a local deletion over to the service. start() only queues startDeleting(), which checks
 * again that the path is still gone, refuses the sync root, looks up whether the path was a file
 * or a folder, and posts the matching request. deleted() reads the reply and removes the file row
 * or cache entry only if the service marks the element deleted. Unless aborted, the event ends in
 * finishEvent(), with mSucceeded set before it.
 */
#include "local/hlocaldeleteevent.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "hftpfile.h"
#include "hftpfolder.h"
#include "logger.h"
#include "operations/cancellable.h"
#include "operations/stub.h"
#include "pathcase.h"
#include "replyxml.h"
#include "session/hsynccontext.h"

#include <QMetaObject>
#include <QPointer>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HLDEL"));
    return logger;
}

} // namespace

HLocalDeleteEvent::HLocalDeleteEvent(const QString &path)
    : HAbstractEvent(QStringLiteral("HLocalDeleteEvent"))
    , mPath(path)
    , mFileInfo(path)
{
}

int HLocalDeleteEvent::type() const
{
    return LocalDeleteEventType;
}

QString HLocalDeleteEvent::describe() const
{
    return QStringLiteral("LDEL : %1").arg(mFileInfo.absoluteFilePath());
}

// The slash is appended so that siblings stay out: "/s/a" covers "/s/a/b" but not "/s/ab", nor
// "/s/a" itself. Letter case is ignored.
bool HLocalDeleteEvent::covers(const QString &path) const
{
    const QString folder = mPath.endsWith(QLatin1Char('/')) ? mPath : mPath + QLatin1Char('/');
    return path.size() > mPath.size() && path.startsWith(folder, Qt::CaseInsensitive);
}

bool HLocalDeleteEvent::isAtOrAboveRoot(const QString &path) const
{
    // A sync root that went missing (an unmounted drive) must not become a
    // delete of everything on the service.
    const QString root = withoutTrailingSlash(localRoot());
    const QString target = withoutTrailingSlash(path);
    // An unknown root counts as a hit too, so nothing is deleted while the root cannot be told.
    return root.isEmpty() || platform::samePath(target, root) || !isBelowRoot(root, target);
}

bool HLocalDeleteEvent::isValid() const
{
    const QString path = mFileInfo.absoluteFilePath();
    if (!pathExists(path))
        return true;
    // A symlink standing at the path does not count as the item being back, so the delete goes
    // ahead.
    if (mFileInfo.isSymLink()) {
        log().debug(QStringLiteral("overriding ldel stopper due to symlink : %1 => %2")
                        .arg(path, mFileInfo.symLinkTarget()));
        return true;
    }
    // The item is back and must not be deleted on the service.
    return mContext && mContext->blacklist && mContext->blacklist->isBlacklisted(path);
}

bool HLocalDeleteEvent::start()
{
    if (isStarted())
        return false;
    // Marked before the call is queued, so a second start() cannot queue a second delete.
    markStarted();
    QMetaObject::invokeMethod(this, &HLocalDeleteEvent::startDeleting, Qt::QueuedConnection);
    return true;
}

void HLocalDeleteEvent::startDeleting()
{
    // QFileInfo caches what it read, and the path may have come back while the event waited.
    mFileInfo.refresh();
    if (!isValid()) {
        mSucceeded = true;
        finishEvent();
        return;
    }
    const QString path = mFileInfo.absoluteFilePath();
    if (isAtOrAboveRoot(path)) {
        log().error(QStringLiteral("Refusing to delete the sync root or a path outside it %1").arg(path));
        mSucceeded = false;
        finishEvent();
        return;
    }
    // Set before the request goes out, so that the path is already listed as busy when the service
    // reacts.
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPath(remotePathFor(path), BusyRemoteDelete);

    // The file table is asked first and the folder cache second. A path known to neither fails the
    // event, since there is no telling whether dl or dlDir applies.
    bool folder = false;
    QString target;
    const HSyncFile row = mContext->database->getFileByLocalPath(path);
    if (row.isValid()) {
        target = row.localPath();
    } else if (mContext->folder_cache && mContext->folder_cache->contains(path)) {
        folder = true;
        target = mContext->folder_cache->folder(path).localPath();
    } else {
        log().error(QStringLiteral("No such folder/file in cache. %1").arg(path));
        mSucceeded = false;
        finishEvent();
        return;
    }
    const QString remote = remotePathFor(target);
    if (remote.isEmpty() || !mContext->api) {
        log().error(QStringLiteral("No such folder/file in cache. %1").arg(path));
        mSucceeded = false;
        finishEvent();
        return;
    }
    log().trace(QStringLiteral("Starting delete of %1").arg(remote));
    // The reply can arrive after the event is destroyed; the guarded pointer is null then and the
    // reply is dropped.
    const QPointer<HLocalDeleteEvent> self(this);
    mCancellable = mContext->api->post_and_process(remote,
        [self, folder, target](QByteArray data, Error error) {
            if (self)
                self->deleted(data, error, folder, target);
        },
        { { folder ? QStringLiteral("dlDir") : QStringLiteral("dl"), QStringLiteral("true") } });
}

void HLocalDeleteEvent::deleted(const QByteArray &reply, Error error, bool folder, const QString &target)
{
    // An unreadable reply leaves the element not deleted, which is told below.
    bool flagged = false;
    if (folder) {
        Hftp::Folder element;
        (void)Hftp::replyxml::readElement(
            reply, QStringLiteral("folder"), [&element](QXmlStreamReader &r) { element = Hftp::Folder(r); });
        flagged = error.code() == Error::NoError && element.deleted;
        if (flagged) {
            if (!mContext->folder_cache->deleteFolder(target))
                log().error(QStringLiteral("Unable to delete path from cache after local delete event %1")
                                .arg(target));
        } else {
            // Replaces whatever error came in, so a refused request and a reply without the
            // deleted mark both end as Incomplete.
            error = Error(Error::Incomplete, QStringLiteral("Folder was not deleted"));
        }
    } else {
        Hftp::File element;
        (void)Hftp::replyxml::readElement(
            reply, QStringLiteral("file"), [&element](QXmlStreamReader &r) { element = Hftp::File(r); });
        flagged = error.code() == Error::NoError && element.deleted;
        if (flagged) {
            // The row is fetched anew, as it may have changed while the request ran. Trouble with
            // the local row is logged only: the service has already deleted the file, so the event
            // still succeeds.
            const HSyncFile row = mContext->database->getFileByLocalPath(target);
            if (!row.isValid())
                log().error(QStringLiteral("invalid file in completed delte %1").arg(target));
            else if (!mContext->database->deleteFile(row))
                log().error(QStringLiteral("unable to delete file in completed delete %1").arg(target));
        } else {
            error = Error(Error::Incomplete, QStringLiteral("File was not deleted"));
        }
    }
    mSucceeded = error.code() == Error::NoError;
    finishEvent();
}

void HLocalDeleteEvent::finishEvent()
{
    emit eventCompleted();
}

bool HLocalDeleteEvent::abortEvent()
{
    log().trace(QStringLiteral("Event aborting"));
    return abortRequests();
}

} // namespace HSync
