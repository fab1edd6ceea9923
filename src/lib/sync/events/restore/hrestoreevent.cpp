/*
 * Rebuilds a folder tree from a listing streamed by the service. The chunks feed a parser, and its
 * result is walked with folders first, so they enter the folder cache before files are collected.
 * Files gather in one inner download event, which is created on the first accepted file and
 * started only after the whole listing is in. From then on the outcome, the activities and the
 * path questions come from that download. Every listed path must map below the restored folder and
 * pass the refused-names filter before it touches the cache or the download.
 */
#include "restore/hrestoreevent.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "filters/refusednames.h"
#include "hftpfile.h"
#include "logger.h"
#include "modelistparser.h"
#include "modelistresult.h"
#include "operations/cancellable.h"
#include "operations/stub.h"
#include "push/hnotification.h"
#include "restore/restoredownload.h"
#include "session/hsynccontext.h"

#include <QMetaObject>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HRSE"));
    return logger;
}

// A name this client refuses, or anything in a folder so named, is not
// fetched; the service keeps it.
bool refused(const hsynccontext &context, const QString &root, const QString &local)
{
    // Both callers pass the sync root, not the restored folder, as the base. A refused name gives
    // true whether or not it is logged.
    const QString part = RefusedNames(context.blacklist.get(), root).refusedPart(local);
    if (part.isEmpty())
        return false;
    if (RefusedNames::firstReport(part))
        log().warn(QStringLiteral("Filtered : Illegal file/path name > %1").arg(part));
    return true;
}

// Null for a null event and for one that is no RestoreDownload. gotFile tests for this once before
// storing the event, so later uses dereference the result unchecked.
RestoreDownload *intakeOf(HAbstractEvent *event)
{
    return dynamic_cast<RestoreDownload *>(event);
}

} // namespace

HRestoreEvent::HRestoreEvent(const HNote::HNotification &notification)
    : HRestoreEvent(notification.path(), notification.uuid())
{
}

HRestoreEvent::HRestoreEvent(const QString &remotePath, const HUuid &uuid)
    : HAbstractEvent(QStringLiteral("HRestoreEvent"))
    , mRemotePath(withoutTrailingSlash(remotePath))
    , mUuid(uuid)
{
    // mLocalPath is declared before mRemotePath, so an initializer for it would read mRemotePath
    // before it is constructed; in the body the path is ready.
    mRemoteFolderPart = remoteFolderPart(mRemotePath);
    // Checked: a folder outside the remote root restores nothing.
    mLocalPath = withoutTrailingSlash(localPathFor(mRemotePath));
}

HRestoreEvent::~HRestoreEvent()
{
    // A download still running after an abort is ours to stop and free.
    if (mDownloadEvent) {
        mDownloadEvent->abortEvent();
        mDownloadEvent->deleteLater();
    }
}

int HRestoreEvent::type() const
{
    return RestoreEventType;
}

QString HRestoreEvent::describe() const
{
    return QStringLiteral("Restore : %1 >> %2 >> %3").arg(mRemotePath, mLocalPath, mRemoteFolderPart);
}

// False before the first accepted file and again once the download has completed, since only the
// inner download can answer.
bool HRestoreEvent::coversPath(const QString &path) const
{
    return mDownloadEvent && mDownloadEvent->coversPath(path);
}

bool HRestoreEvent::coversPathHook(const QString &path) const
{
    return mDownloadEvent && mDownloadEvent->coversPathHook(path);
}

bool HRestoreEvent::coversPathPair(const QString &from, const QString &to) const
{
    return mDownloadEvent && mDownloadEvent->coversPathPair(from, to);
}

bool HRestoreEvent::cancelFilesUnder(const QString &path)
{
    auto *cancelling = dynamic_cast<DownloadCancelling *>(mDownloadEvent.data());
    return cancelling && cancelling->cancelFilesUnder(path);
}

bool HRestoreEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    // An empty path means the checked mapping refused the folder, and the sync root itself is not
    // restorable either. The event still counts as started and completes without success.
    if (mLocalPath.isEmpty() || mLocalPath == withoutTrailingSlash(localRoot()) || !mContext->api) {
        log().error(QStringLiteral("Refusing to restore %1 outside the sync folder").arg(mRemotePath));
        completeLater();
        return true;
    }
    log().trace(QStringLiteral("Getting list"));
    mListing = std::make_unique<Hftp::ModeListParser>();
    // The request can outlive this event. The guarded pointer turns null on deletion, and the
    // callback then returns false without touching the freed parser.
    const QPointer<HRestoreEvent> self(this);
    mCancellable = mContext->api->stream_and_process(mRemotePath,
        [self](QByteArray chunk, bool last, Error error) {
            if (!self || !self->mListing)
                return false;
            self->mListing->read(chunk);
            if (last)
                self->modelistresult(self->mListing->result(), error);
            return true;
        },
        { { QStringLiteral("mode"), QStringLiteral("list") } });
    return true;
}

// With "/Docs/Plan" restored, the listed "/docs/plan/a/b.txt" matches without regard to case, the
// 10 characters of the base are cut, and "/Docs/Plan/a/b.txt" is mapped. "/Docs/Planning/x" fails
// on the slash after the base, and "/Docs/Plan/" fails on length, as nothing follows the slash.
QString HRestoreEvent::localPathInside(const QString &remotePath) const
{
    // The service may spell the restored folder in another letter case or
    // Unicode form; its entries are taken in the folder's own spelling.
    const QString base = mRemotePath.normalized(QString::NormalizationForm_C);
    const QString path = remotePath.normalized(QString::NormalizationForm_C);
    if (path.size() <= base.size() + 1 || !path.startsWith(base + QLatin1Char('/'), Qt::CaseInsensitive))
        return QString();
    // The checked mapping refuses ".", ".." and empty parts on the way.
    const QString local = withoutTrailingSlash(localPathFor(mRemotePath + path.mid(base.size())));
    return isBelowRoot(mLocalPath, local) ? local : QString();
}

void HRestoreEvent::modelistresult(std::shared_ptr<Hftp::ModeListResult> listing, Error error)
{
    if (!listing || error.code() != Error::NoError) {
        fileListingCompleted(false);
        return;
    }
    for (const Hftp::ModeListFolder &folder : listing->folders)
        gotFolder(folder.path);
    for (const Hftp::File &file : listing->files) {
        const Hftp::Revision revision = file.currentRevision();
        SyncManagerMessage::SyncFile record;
        record.size = revision.size;
        record.revision = revision.number;
        record.checksum = revision.md5;
        record.modified = quint32(revision.modified.toSecsSinceEpoch());
        record.created = quint32(revision.created.toSecsSinceEpoch());
        record.remotePath = file.abspath;
        // Empty for an entry outside the restored folder; gotFile then drops the record.
        record.localPath = localPathInside(file.abspath);
        record.state = Hftp::Revision::isCompleted(revision.state) ? SyncManagerMessage::SyncFile::Completed
                                                                   : SyncManagerMessage::SyncFile::Incomplete;
        gotFile(record);
    }
    log().trace(QStringLiteral("Restore data gathered: %1 folders and %2 files")
                    .arg(listing->folders.size())
                    .arg(listing->files.size()));
    fileListingCompleted(true);
}

void HRestoreEvent::gotFolder(const QString &remotePath)
{
    const QString local = localPathInside(remotePath);
    if (local.isEmpty()) {
        // The restored folder itself is made with its files, or at the end.
        if (remotePath.compare(mRemotePath, Qt::CaseInsensitive) != 0)
            log().warn(QStringLiteral("Ignoring listed folder outside the restore %1").arg(remotePath));
        return;
    }
    if (refused(*mContext, localRoot(), local))
        return;
    if (!mContext->folder_cache->contains(local))
        mContext->folder_cache->createFolder(local);
}

void HRestoreEvent::gotFile(const SyncManagerMessage::SyncFile &file)
{
    if (file.localPath.isEmpty() || !isBelowRoot(mLocalPath, file.localPath)) {
        log().warn(QStringLiteral("Ignoring listed file outside the restore %1").arg(file.remotePath));
        return;
    }
    if (refused(*mContext, localRoot(), file.localPath))
        return;
    // Created on demand, so a listing without usable files leaves no download and
    // fileListingCompleted finishes the restore itself. Only a missing or unsuitable download
    // event raises mDropped; refused and outside entries do not.
    if (!mDownloadEvent) {
        const RestoreDownloadMaker make = restoreDownloadMaker();
        HAbstractEvent *made = make ? make() : nullptr;
        if (!intakeOf(made)) {
            delete made;
            log().error(QStringLiteral("No download event to restore %1").arg(file.remotePath));
            ++mDropped;
            return;
        }
        mDownloadEvent = made;
        intakeOf(made)->setUuid(mUuid);
    }
    intakeOf(mDownloadEvent)->insertFile(file);
}

void HRestoreEvent::fileListingCompleted(bool success)
{
    if (!success || mAborted) {
        log().trace(QStringLiteral("Failed to get file listing. Returning failure"));
        mSucceeded = false;
        completeLater();
        return;
    }
    if (mDownloadEvent) {
        log().trace(QStringLiteral("Got %1 files... starting").arg(intakeOf(mDownloadEvent)->fileCount()));
        // Connected before the start, so a completion signalled during start() is not lost.
        connect(
            mDownloadEvent.data(), &HAbstractEvent::eventCompleted, this, &HRestoreEvent::downloadCompleted);
        mDownloadEvent->start();
        return;
    }
    // No download exists here, so the restored folder must be entered now. A tree of empty folders
    // ends with mDropped at 0 and succeeds; three files without a download event leave it at 3,
    // and the restore fails.
    if (!mContext->folder_cache->contains(mLocalPath))
        mContext->folder_cache->createFolder(mLocalPath);
    // Files that nothing could download are not restored.
    mSucceeded = mDropped == 0;
    completeLater();
}

void HRestoreEvent::downloadCompleted()
{
    if (!mDownloadEvent || sender() != mDownloadEvent.data()) {
        log().trace(QStringLiteral("invalid event returned"));
        return;
    }
    // Outcome and activities are read before the download is released. It is still emitting the
    // signal that led here, hence deleteLater, and clearing the pointer keeps the destructor from
    // aborting a finished download.
    mSucceeded = mDownloadEvent->succeeded();
    addActivities(mDownloadEvent->activities());
    mDownloadEvent->deleteLater();
    mDownloadEvent = nullptr;
    emit eventCompleted();
}

bool HRestoreEvent::abortEvent()
{
    // Set first, so a listing that still ends afterwards takes the failure path and starts no
    // download. The aborted download stays referenced until the destructor frees it.
    mAborted = true;
    if (mCancellable)
        mCancellable->cancel();
    if (mDownloadEvent)
        mDownloadEvent->abortEvent();
    return true;
}

} // namespace HSync
