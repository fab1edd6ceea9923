/*
 * Settles what happens when the disk file and the service's version of one path may differ,
 * keeping both where they really do. Unless the report is only the echo of an own upload, the disk
 * file is hashed, and a match just updates its database row. A mismatch ends in one of two ways:
 * the service's version is copied to a conflict name and the disk file uploaded over the original,
 * or the disk file steps aside and the service's version is downloaded. The long steps hand over
 * through completion slots and callbacks, sharing the expected values and the conflict name. The
 * version about to be replaced is secured first, and conflictResult carries the outcome to
 * completeLater().
 */
#include "confirm/hconflictedfileevent.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "checksum/hchecksumevent.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "db/syncpaths.h"
#include "download/servicefiledownload.h"
#include "eventapi/syncevent.h"
#include "filerename.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "filters/uploadedversions.h"
#include "frontend/uploadstub.h"
#include "hftpfile.h"
#include "logger.h"
#include "operations/cancellable.h"
#include "operations/stub.h"
#include "records/root.h"
#include "records/uploadrecord.h"
#include "records/uploadrequest.h"
#include "replyxml.h"
#include "session/hsynccontext.h"
#include "textutils.h"
#include "upload/huploadevent.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QMetaObject>

#include <algorithm>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCONFLICTE"));
    return logger;
}

// Not every filesystem records a birth time; Qt then gives an invalid date, and the modification
// time stands in for it.
qint64 createdSecs(const QFileInfo &info)
{
    const QDateTime birth = info.birthTime();
    return (birth.isValid() ? birth : info.lastModified()).toSecsSinceEpoch();
}

} // namespace

// The conflict name set here is a first guess from the path alone, checked against neither disk
// nor database. Later steps replace it with the name they settle on.
HConflictedFileEvent::HConflictedFileEvent(const QString &path)
    : HAbstractEvent(QStringLiteral("HConflictedFileEvent"))
    , remotePath(path)
    , conflictPath(conflictedPath(path))
{
}

// The completion slots null these fields, so only children that have not reported yet are deleted
// here. deleteLater() leaves a child that is still inside its own signal intact until control
// returns to the event loop.
HConflictedFileEvent::~HConflictedFileEvent()
{
    if (checksumEvent)
        checksumEvent->deleteLater();
    if (uploadEvent)
        uploadEvent->deleteLater();
    if (downloadEvent)
        downloadEvent->deleteLater();
}

int HConflictedFileEvent::type() const
{
    return ConflictedFileEventType;
}

QString HConflictedFileEvent::describe() const
{
    return QStringLiteral("CONFFE %1 - %2").arg(remotePath, expectedChecksum);
}

// Has to come before start(), which reads these values. Leaving it out is allowed: start() then
// falls back on the database row.
void HConflictedFileEvent::setRemoteEntry(const ConfirmRemoteEntry &entry)
{
    expectedChecksum = entry.checksum;
    expectedSize = entry.size;
    expectedModified = entry.modified;
    expectedCreated = entry.created;
    expectedRevision = entry.revision;
}

// Returns true once the event is under way, even if it has already failed: failure is told through
// conflictResult. False only means that it had been started before.
bool HConflictedFileEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    // Set before the echo check, which records a revision under this path.
    fileInfo = QFileInfo(localPathFor(remotePath));
    if (mUploadRace && isEchoOfOurUpload()) {
        conflictResult = true;
        completeLater();
        return true;
    }
    // One missing value is enough to take all four from the row, so that checksum, size and times
    // describe the same version. A listing with a checksum but size -1, for example, has its
    // checksum replaced too. Only a revision that was given is kept.
    if (expectedChecksum.isEmpty() || expectedSize == -1 || expectedModified == -1 || expectedCreated == -1) {
        const HSyncFile row = mContext && mContext->database
            ? mContext->database->getFileByLocalPath(fileInfo.absoluteFilePath())
            : HSyncFile();
        // With neither a full listing nor a row there is nothing to compare the disk file with, so
        // the event fails and leaves the file alone.
        if (!row.isValid()) {
            log().warn(
                QStringLiteral("unable to deduce intended checksum: %1").arg(fileInfo.absoluteFilePath()));
            conflictResult = false;
            completeLater();
            return true;
        }
        expectedChecksum = row.checksum();
        expectedSize = row.localSize();
        expectedModified = row.modified();
        expectedCreated = row.created();
        if (!expectedRevision)
            expectedRevision = row.revision();
    }
    checksumEvent = new HChecksumEvent(fileInfo, expectedChecksum);
    connect(checksumEvent, &HAbstractEvent::eventCompleted, this, &HConflictedFileEvent::checksumCompleted);
    checksumEvent->start();
    return true;
}

// More than a query: a match also uses up the stored upload, may release the path's busy entry and
// records the revision. Calling it twice for one report can therefore give different answers.
bool HConflictedFileEvent::isEchoOfOurUpload()
{
    const std::shared_ptr<HIgnoreList> ignore = mContext ? mContext->ignore_list : nullptr;
    const std::shared_ptr<UploadedVersions> versions = mContext ? mContext->uploaded_versions : nullptr;
    // Without this test an empty checksum would count as equal to an empty uploadedChecksum().
    if (expectedChecksum.isEmpty())
        return false;
    // Any of our uploads of the path may have stored it (a shorter state of
    // a file still being written), not only the one that ended last.
    const bool stored = versions && versions->take(remotePath, expectedChecksum);
    // Worked out after take() and not instead of it, so the stored entry is used up even when the
    // last upload matches as well.
    const bool last = ignore && ignore->uploadedChecksum(remotePath) == expectedChecksum;
    if (!stored && !last)
        return false;
    if (last)
        ignore->checkShouldIgnoreAndRelease(remotePath, HUuid(), BusyUpload);
    // mContext cannot be null here, since a match needs one of the two lists taken from it. The
    // test for a revision above 0 also guarantees that the optional holds a value when it is
    // dereferenced.
    if (mContext->database && expectedRevision.value_or(0) > 0)
        mContext->database->recordRevision(fileInfo.absoluteFilePath(), expectedChecksum, *expectedRevision);
    log().trace(QStringLiteral("Only the echo of our upload %1").arg(describe()));
    return true;
}

// Decides between the three outcomes of the hash: same content, file gone, or different content.
// Different content goes to the service's history first if the database knows nothing of the file.
void HConflictedFileEvent::checksumCompleted()
{
    auto *sender = qobject_cast<HChecksumEvent *>(QObject::sender());
    if (!sender)
        return;
    qDebug().noquote() << "checksumCompleted" << sender->describe() << (sender == checksumEvent);
    if (sender == checksumEvent)
        checksumEvent = nullptr;
    // Deferred deletion matters here: the sender's checksum and size flag are still read further
    // down.
    sender->deleteLater();
    if (isAborted()) {
        qDebug() << "aborting";
        completeLater();
        return;
    }
    const bool match = sender->succeeded() && sender->checksum() == expectedChecksum;
    if (match) {
        updateRowFromDisk();
        completeLater();
        return;
    }
    // A file deleted meanwhile also fails to match, but has no disk version to keep, so it must
    // not enter conflict handling.
    if (!QFileInfo::exists(fileInfo.absoluteFilePath())) {
        conflictResult = false;
        log().warn(QStringLiteral("File no longer exists %1").arg(fileInfo.absoluteFilePath()));
        completeLater();
        return;
    }
    // A row means the last synced state is known, and the mismatch is then a conflict. Without one
    // the history is asked, but only with a usable key: a checksum that is not empty, from a file
    // whose size held still while it was read.
    const bool known
        = mContext->database && mContext->database->getFileByLocalPath(fileInfo.absoluteFilePath()).isValid();
    if (!known && mContext->api && !sender->checksum().isEmpty() && !sender->sizeChanged()) {
        askServiceHistory(sender->checksum());
        return;
    }
    log().trace(QStringLiteral("No checksum match! Real conflict"));
    startHandlingConflict();
}

void HConflictedFileEvent::askServiceHistory(const QString &diskChecksum)
{
    // Nothing here tells what was last synced (a first start, a rebuilt
    // database) but the service's history: a disk file equal to an older
    // revision of the service's file is that version unchanged, and the
    // service's newer one takes the name. Anything else is a real conflict.
    mAskingHistory = true;
    // The answer may arrive after this event is deleted or aborted. The QPointer covers the first
    // case, and the flag, which abortEvent() clears, the second.
    const QPointer<HConflictedFileEvent> self(this);
    // The file as it was read: touched before the answer, it is another version.
    const QFileInfo read(fileInfo.absoluteFilePath());
    const qint64 readSize = read.size();
    const QDateTime readModified = read.lastModified();
    mContext->api->get_and_process_with_callback(
        remotePath, [self, diskChecksum, readSize, readModified](Hftp::File file, Error error) {
            if (!self || !self->mAskingHistory)
                return;
            self->mAskingHistory = false;
            if (self->isAborted()) {
                self->completeLater();
                return;
            }
            if (error.code() != Error::NoError)
                log().warn(QStringLiteral("Unable to read the service's history of %1: %2")
                               .arg(self->remotePath, error.message()));
            // The current revision and unfinished ones are left out of the search, so a hit is a
            // complete earlier version.
            const Hftp::Revision current = file.currentRevision();
            const auto older
                = std::find_if(file.revisions.cbegin(), file.revisions.cend(), [&](const Hftp::Revision &r) {
                      return !r.current && r.md5 == diskChecksum && Hftp::Revision::isCompleted(r.state);
                  });
            const QFileInfo now(self->fileInfo.absoluteFilePath());
            const bool unchanged
                = now.isFile() && now.size() == readSize && now.lastModified() == readModified;
            // Say the disk file hashes to A and the service holds revision 3 = A and current
            // revision 4 = B, with B expected: the file is recorded as revision 3 and B is
            // downloaded. If the current version is already C, or the disk file was touched
            // meanwhile, the test fails and both versions are kept as a conflict.
            if (error.code() == Error::NoError && !file.deleted && current.md5 == self->expectedChecksum
                && current.md5 != diskChecksum && older != file.revisions.cend() && unchanged) {
                log().info(QStringLiteral("%1 is revision %2 of the service's file: its current version "
                                          "takes the name")
                               .arg(self->fileInfo.absoluteFilePath())
                               .arg(older->number));
                // Known as that revision, the file is replaced as any
                // unchanged file is.
                if (self->insertDiskRow(diskChecksum, older->number)) {
                    self->startDownload();
                    return;
                }
                // Without the row the download is not started; the file falls through to conflict
                // handling, which keeps both versions.
                log().warn(QStringLiteral("Unable to record %1").arg(self->fileInfo.absoluteFilePath()));
            }
            log().trace(QStringLiteral("No checksum match! Real conflict"));
            self->startHandlingConflict();
        });
}

void HConflictedFileEvent::updateRowFromDisk()
{
    HDao::HSyncDatabase *db = mContext->database.get();
    // QFileInfo caches what it has read, and this one was made before the hash ran.
    fileInfo.refresh();
    const QString path = fileInfo.absoluteFilePath();
    const qint64 modified = fileInfo.lastModified().toSecsSinceEpoch();
    HSyncFile row = db->getFileByLocalPath(path);
    if (row.isValid()) {
        log().trace(QStringLiteral("Checksum match! Just update locally %1")
                        .arg(QStringLiteral("%1 - %2 - S: %3 - %4 - M: %5 - %6")
                                 .arg(expectedChecksum, path)
                                 .arg(expectedSize)
                                 .arg(row.localSize())
                                 .arg(modified)
                                 .arg(row.modified())));
        // The content is known to be equal, so the disk's own time and size go into the row
        // instead of the expected ones. The same size serves as remote size for that reason.
        row.setModified(modified);
        row.setChecksum(expectedChecksum);
        row.setLocalSize(fileInfo.size());
        row.setRemoteSize(fileInfo.size());
        // Without a listing entry the row's own revision stands.
        if (expectedRevision)
            row.setRevision(*expectedRevision);
        row.setState(UpdatedFileState);
        conflictResult = db->updateFile(row);
        return;
    }
    // The matching file has no row yet, so one is made. An unknown revision is stored as 0.
    conflictResult = insertDiskRow(expectedChecksum, expectedRevision.value_or(0));
    if (!conflictResult)
        log().trace(QStringLiteral("unable to insert identical file %1").arg(describe()));
}

// Shared by the checksum match and the history lookup. The caller says which version the disk
// holds: the expected one after a match, an older revision after a lookup. All else is read from
// the disk.
bool HConflictedFileEvent::insertDiskRow(const QString &checksum, qint32 revision)
{
    fileInfo.refresh();
    const QString path = fileInfo.absoluteFilePath();
    HSyncFile fresh(fileInfo);
    fresh.setRemotePath(rebasePath(localRoot(), remoteRoot(), path));
    fresh.setState(UpdatedFileState);
    fresh.setChecksum(checksum);
    fresh.setModified(fileInfo.lastModified().toSecsSinceEpoch());
    fresh.setCreated(createdSecs(fileInfo));
    fresh.setLocalSize(fileInfo.size());
    fresh.setRemoteSize(fileInfo.size());
    if (mContext->folder_cache)
        fresh.setFolderId(mContext->folder_cache->parentOf(path));
    fresh.setRevision(revision);
    return mContext->database->insertFile(fresh, false);
}

// Each round derives the next name from the one before. After 1000 taken names the result is
// empty, which the caller treats as failure.
QString HConflictedFileEvent::freeConflictLocalPath() const
{
    // The next conflict name that neither the disk nor the database holds.
    QString candidate = conflictPath;
    HDao::HSyncDatabase *db = mContext->database.get();
    for (int i = 0; i < 1000; ++i) {
        const QString local = localPathFor(candidate);
        // The database is asked as well as the disk, because a row can hold a name whose file is
        // not here.
        if (!local.isEmpty() && !QFileInfo::exists(local)
            && !(db && db->getFileByRemotePath(candidate).isValid()))
            return local;
        candidate = conflictedPath(candidate);
    }
    return QString();
}

// The row's state decides who keeps the name. While it is downloading or blocked, the disk file
// steps aside and the service's version takes the path. Otherwise the disk file keeps the path and
// the service's version gets the conflict name.
void HConflictedFileEvent::startHandlingConflict()
{
    const HSyncFile row = mContext->database->getFileByLocalPath(fileInfo.absoluteFilePath());
    if (row.isValid() && (row.state() == DownloadingFileState || row.state() == BlockedFileState)) {
        mConflictLocal = freeConflictLocalPath();
        if (mConflictLocal.isEmpty()) {
            log().error(QStringLiteral("No free conflict name for %1").arg(remotePath));
            conflictResult = false;
            completeLater();
            return;
        }
        // The remote and local forms of the conflict name are set as a pair, since later steps use
        // either one.
        conflictPath = remotePathFor(mConflictLocal);
        if (row.state() == DownloadingFileState)
            log().trace(QStringLiteral("File is downloading... do that instead"));
        keepLocalAside();
        return;
    }
    log().trace(QStringLiteral("Normal conflict..."));
    probeConflictName(conflictedPath(remotePath), 0);
}

// Goes from cheap to costly: a matching row settles it without touching the disk, and a wrong size
// rules the file out before it is hashed. A file that cannot be read counts as not holding the
// version.
bool HConflictedFileEvent::holdsServiceVersion(const HSyncFile &row, const QString &localPath) const
{
    if (row.isValid() && row.checksum() == expectedChecksum && row.remoteSize() == expectedSize)
        return true;
    const QFileInfo info(localPath);
    if (!info.isFile() || info.size() != expectedSize)
        return false;
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return false;
    // toHex() gives lowercase digits and the comparison is case-sensitive, so the expected
    // checksum has to be lowercase too.
    return QString::fromLatin1(hash.result().toHex()) == expectedChecksum;
}

// Walks the names together with conflictNameProbed(), one step per name. If the first two belong
// to other files, steps 0 and 1 move on and step 2 looks at the third.
void HConflictedFileEvent::probeConflictName(const QString &candidate, int step)
{
    // A try that failed after its copy was made left that copy behind, on
    // the service and maybe not yet here: the names are walked from the
    // first, and a copy holding the service's version is not made again.
    const QString local = localPathFor(candidate);
    if (local.isEmpty() || step >= MaxConflictNames) {
        log().error(QStringLiteral("No free conflict name for %1").arg(remotePath));
        conflictResult = false;
        completeLater();
        return;
    }
    const HSyncFile row = mContext->database->getFileByRemotePath(candidate);
    if (holdsServiceVersion(row, local)) {
        keepExistingCopy(candidate);
        return;
    }
    // A name known here to be taken needs no request; the service is asked only about names that
    // are free on this side.
    if (row.isValid() || pathExists(local)) {
        probeConflictName(conflictedPath(candidate), step + 1);
        return;
    }
    const QPointer<HConflictedFileEvent> self(this);
    mProbing = true;
    mCancellable
        = mContext->api->get_and_process(candidate, [self, candidate, step](QByteArray data, Error error) {
              if (!self || !self->mProbing)
                  return;
              self->mProbing = false;
              self->conflictNameProbed(candidate, step, data, error);
          });
}

// Three endings besides trying the next name: a missing or deleted file frees the name for the
// copy, a file equal to the expected version is reused, and a failed lookup ends the event.
void HConflictedFileEvent::conflictNameProbed(
    const QString &candidate, int step, const QByteArray &reply, const Error &error)
{
    if (error.code() == Error::DoesNotExist) {
        startServerCopy(candidate);
        return;
    }
    // Such an error does not tell whether the name is free, and a copy made on a guess could land
    // on another file.
    if (error.code() != Error::NoError) {
        log().warn(QStringLiteral("Unable to look up %1: %2").arg(candidate, error.message()));
        conflictResult = false;
        completeLater();
        return;
    }
    // An unreadable reply reads as the name taken by another file: the next name is tried.
    Hftp::File file;
    (void)Hftp::replyxml::readElement(
        reply, QStringLiteral("file"), [&file](QXmlStreamReader &r) { file = Hftp::File(r); });
    if (file.deleted) {
        startServerCopy(candidate);
        return;
    }
    const Hftp::Revision current = file.currentRevision();
    if (current.md5 == expectedChecksum && current.size == expectedSize) {
        keepExistingCopy(candidate);
        return;
    }
    probeConflictName(conflictedPath(candidate), step + 1);
}

// Picks up after an earlier try that got as far as the copy, leaving only the upload to do.
void HConflictedFileEvent::keepExistingCopy(const QString &candidate)
{
    log().info(
        QStringLiteral("The service's version of %1 is kept in %2 already").arg(remotePath, candidate));
    conflictPath = candidate;
    mConflictLocal = localPathFor(candidate);
    // No copy is made in this run, but uploadCompleted() demands this flag for success.
    serverCopyOk = true;
    startUpload(fileInfo.absoluteFilePath(), &HConflictedFileEvent::uploadCompleted);
}

void HConflictedFileEvent::startServerCopy(const QString &candidate)
{
    conflictPath = candidate;
    mConflictLocal = localPathFor(candidate);
    uploader = hupl::uploadstub::create();
    // Queued onto this thread, and only while this event lives.
    connect(uploader.get(), &hupl::uploadstub::finished, this,
        [this](std::shared_ptr<hupl::uploadrequest> req, Error err) { onServerCopyFinished(req, err); });
    const hupl::root_ptr root = hupl::root::create(localRoot(), remoteRoot());
    // No file exists under the conflict name: the request describes the
    // service's current version, which the service copies by its checksum.
    const hupl::uploaddata_ptr data = hupl::uploaddata::from_listing(
        root, mConflictLocal, expectedSize, expectedCreated, expectedModified);
    data->md5 = expectedChecksum;
    data->serverCopy = true;
    data->set_tag(hupl::SyncTag);
    // The id ties the answer to this request, and any value but -1 tells abortEvent() that a copy
    // is still running.
    mServerCopyId = uploader->post(data);
}

void HConflictedFileEvent::onServerCopyFinished(
    const std::shared_ptr<hupl::uploadrequest> &req, const Error &err)
{
    if (!req || req->id != mServerCopyId) {
        log().warn(
            QStringLiteral("no-match: [%1] != [%2]").arg(req ? req->path() : QString(), mConflictLocal));
        return;
    }
    mServerCopyId = -1;
    disconnect(uploader.get(), nullptr, this, nullptr);
    serverCopyOk = err.code() == Error::NoError;
    if (!serverCopyOk) {
        // Uploading now would make the service's version a mere older
        // revision. The event fails instead: the failed confirmation is run
        // again later and meets the same conflict.
        log().warn(QStringLiteral("Server copy of %1 failed: %2. Not uploading over it")
                       .arg(conflictPath, err.message()));
        conflictResult = false;
        completeLater();
        return;
    }
    // Only now may the original path be overwritten, as the service's version exists under the
    // conflict name.
    startUpload(fileInfo.absoluteFilePath(), &HConflictedFileEvent::uploadCompleted);
}

// The slot decides what follows: uploadCompleted() ends the event, while asideUploadCompleted()
// goes on to the download.
void HConflictedFileEvent::startUpload(const QString &path, void (HConflictedFileEvent::*slot)())
{
    // Forced: the disk version goes up whatever the row says of it.
    uploadEvent = new HUploadEvent(path, true);
    connect(uploadEvent, &HAbstractEvent::eventCompleted, this, slot);
    uploadEvent->start();
}

void HConflictedFileEvent::uploadCompleted()
{
    uploadOk = uploadEvent && uploadEvent->succeeded();
    // Both halves must have worked. If only the upload failed, a later run finds the finished copy
    // while walking the names and does not make another.
    conflictResult = uploadOk && serverCopyOk;
    if (uploadEvent)
        uploadEvent->deleteLater();
    uploadEvent = nullptr;
    completeLater();
}

void HConflictedFileEvent::keepLocalAside()
{
    // The service's version replaces the file: the disk version is moved to
    // the conflict name first, so that it is not lost, and goes up there.
    const QString path = fileInfo.absoluteFilePath();
    // Both paths are registered before the rename, because it changes both of them on disk.
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPaths(path, mConflictLocal);
    // The name was free when chosen but may have been taken since. The rename then refuses and
    // returns an error number, and the download that would overwrite the original is not started.
    const int failed = platform::renameNoReplace(path, mConflictLocal);
    if (failed != 0) {
        log().error(QStringLiteral("Unable to keep %1 as %2 (errno %3); not downloading over it")
                        .arg(path, mConflictLocal)
                        .arg(failed));
        conflictResult = false;
        completeLater();
        return;
    }
    log().trace(QStringLiteral("Kept %1 as %2").arg(path, mConflictLocal));
    startUpload(mConflictLocal, &HConflictedFileEvent::asideUploadCompleted);
}

void HConflictedFileEvent::asideUploadCompleted()
{
    // A failed upload stays blocked and is retried; the copy is on disk.
    uploadOk = uploadEvent && uploadEvent->succeeded();
    if (uploadEvent)
        uploadEvent->deleteLater();
    uploadEvent = nullptr;
    // An abort during the upload must not lead into a new download.
    if (isAborted()) {
        completeLater();
        return;
    }
    startDownload();
}

// Reached from two sides: after the disk version was moved aside, and after it was recognised as
// an older revision. In both cases the version being replaced still exists elsewhere.
void HConflictedFileEvent::startDownload()
{
    SyncManagerMessage::SyncFile file = serviceFile(fileInfo.absoluteFilePath(), remotePath);
    // The expected values overwrite those of the generic entry, so the download asks for the
    // version this event was started for.
    file.size = expectedSize;
    file.checksum = expectedChecksum;
    file.revision = expectedRevision.value_or(0);
    file.modified = quint32(expectedModified);
    file.created = quint32(expectedCreated);
    downloadEvent = makeFileDownload(file);
    if (!downloadEvent) {
        log().error(QStringLiteral("Unable to download %1 after keeping the disk version").arg(remotePath));
        conflictResult = false;
        completeLater();
        return;
    }
    connect(downloadEvent, &HAbstractEvent::eventCompleted, this, &HConflictedFileEvent::downloadCompleted);
    downloadEvent->start();
    log().trace(QStringLiteral("Started event %1").arg(downloadEvent->describe()));
}

void HConflictedFileEvent::downloadCompleted()
{
    auto *sender = qobject_cast<HAbstractEvent *>(QObject::sender());
    if (!sender)
        return;
    log().trace(QStringLiteral("Download was completed for conflicted file... %1").arg(sender->describe()));
    // The download alone decides the outcome here; a failed upload of the copy set aside does not
    // turn it into a failure.
    conflictResult = sender->succeeded();
    downloadEvent = nullptr;
    sender->deleteLater();
    completeLater();
}

// Finds the running stage by its field or flag and stops that one.
bool HConflictedFileEvent::abortEvent()
{
    // Set first, so that a slot still called from here on sees the abort.
    mAborted = true;
    if (checksumEvent) {
        // The checksum may still be running, so it is cut off from this event and given a handler
        // that deletes it when it ends. That handler is connected before abortEvent(), in case the
        // call completes it at once. Clearing the field keeps the destructor away from it.
        disconnect(checksumEvent, nullptr, this, nullptr);
        QPointer<HChecksumEvent> running = checksumEvent;
        connect(running, &HAbstractEvent::eventCompleted, running, [running] {
            qDebug().noquote() << "IT HAPPENED" << (running ? running->describe() : QString());
            if (running)
                running->deleteLater();
        });
        qDebug() << "not waiting for active checksum";
        running->abortEvent();
        checksumEvent = nullptr;
        return true;
    }
    if (mAskingHistory) {
        // Its answer is dropped.
        mAskingHistory = false;
        return true;
    }
    if (mProbing) {
        // Cleared before the requests are aborted, so that a callback set off by the abort is
        // dropped.
        mProbing = false;
        abortRequests();
        completeLater();
        return true;
    }
    if (uploader && mServerCopyId != -1) {
        uploader->abort(mServerCopyId);
        disconnect(uploader.get(), nullptr, this, nullptr);
        return true;
    }
    if (uploadEvent) {
        qDebug() << "waiting for upload abort";
        // Disconnected first, or the upload's slot could still run and end the event a second
        // time. The field stays set, which leaves the deletion to the destructor.
        disconnect(uploadEvent, nullptr, this, nullptr);
        uploadEvent->abortEvent();
        // The upload event reports nothing after an abort: end here.
        completeLater();
        return false;
    }
    // The download stays connected, so downloadCompleted() still ends this event when the download
    // reports.
    if (downloadEvent)
        return downloadEvent->abortEvent();
    return true;
}

} // namespace HSync
