/*
 * Confirms the whole sync state by building pictures of the service's listing, the database's rows
 * and the disk, having their differences resolved into a plan, and running the plan's events one
 * after another. The shares are fetched first; then the listing is streamed while pool tasks walk
 * the disk and read the rows. The end of the listing joins those tasks, and nothing is compared
 * before that. The pictures are given up before the first event starts, and the counts of total,
 * done and failed events decide when the run is over.
 */
#include "confirm/hconfirmstateevent.h"

#include "base/eventtype.h"
#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "confirm/confirmbatches.h"
#include "confirm/hconflictedfileevent.h"
#include "confirm/syncrootcheck.h"
#include "context/rootpaths.h"
#include "db/comparerowread.h"
#include "db/hsyncdatabase.h"
#include "db/syncpaths.h"
#include "errorhub.h"
#include "filters/hpathblacklist.h"
#include "filters/pathnames.h"
#include "hftpxml.h"
#include "logger.h"
#include "manager/hsyncmanager.h"
#include "operations/cancellable.h"
#include "operations/stub.h"
#include "session/hsynccontext.h"
#include "timeutils.h"
#include "transforms/index.h"
#include "transforms/remotetransformer.h"
#include "transforms/transform.h"
#include "transforms/walker.h"
#include "upload/huploadevent.h"
#include "watcher/event.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMutex>
#include <QRunnable>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCONF"));
    return logger;
}

// Guards the one sink that all confirmations share; it is held both when the sink is replaced and
// when it is called.
QMutex sinkMutex;
HConfirmStateEvent::ShareSink &shareSink()
{
    static HConfirmStateEvent::ShareSink sink;
    return sink;
}

// The slash is part of the match, so it finds a last component that is exactly one or two dots:
// "/a/.." matches, "/a/b.." does not.
bool endsInDots(const QString &path)
{
    return path.endsWith(QLatin1String("/.")) || path.endsWith(QLatin1String("/.."));
}

// Identifies content apart from its name: size 12 with checksum abc gives "12|abc", whatever path
// the file is listed under.
QString contentKey(qint64 size, const QString &checksum)
{
    return QString::number(size) + QLatin1Char('|') + checksum;
}

} // namespace

// A listed file as the pool made it; only files with nothing to say go
// straight into the picture, the others wait for the listing's end, where
// they are reported in their order.
struct HConfirmStateEvent::ListedFile
{
    SyncManagerMessage::SyncFile file;
    // Filled for a taken file; a held one keeps the default, as it does not enter the picture.
    ConfirmRemoteEntry entry;
    // The path has no place below the local root, or is the root itself.
    bool outside = false;
    // At most one of the fix and the refused part is set, because the name is tested for refusal
    // only when it needs no fix.
    transforms::transform_ptr fix;
    QString refusedPart;

    bool taken() const { return !outside && !fix && refusedPart.isEmpty(); }
};

// The state of a listing that is still coming in: what was handed to the batches and what came
// back but has to wait. It exists from the first records until the listing is taken or the event
// goes.
struct HConfirmStateEvent::ListingTake
{
    ListingTake(ConfirmBatches<Hftp::ListStreamFile, ListedFile>::BatchWork work,
        ConfirmBatches<Hftp::ListStreamFile, ListedFile>::Take take)
        : batches(
            ConfirmBatches<Hftp::ListStreamFile, ListedFile>::WholeBatch(), std::move(work), std::move(take))
    {
    }

    // Also the index in the reader's list at which the next call goes on.
    size_t records = 0;
    // Their reports wait until the listing is known to be whole.
    std::vector<ListedFile> held;
    // Declared last and so destroyed first, while the vector that its take function appends to
    // still exists.
    ConfirmBatches<Hftp::ListStreamFile, ListedFile> batches;
};

// An empty function switches the reporting off, since the sink is tested before it is called.
void HConfirmStateEvent::setShareSink(ShareSink sink)
{
    QMutexLocker lock(&sinkMutex);
    shareSink() = std::move(sink);
}

HConfirmStateEvent::HConfirmStateEvent(const HUuid &uuid)
    : HAbstractEvent(QStringLiteral("HConfirmStateEvent"))
    , mResolver(mContext)
    , notificationUuid(uuid)
{
    // The resolver keeps these addresses and reads the containers when its rules run. They may be
    // empty now, but they must stay members that live as long as the resolver does.
    mResolver.setRemoteFiles(&remoteFiles);
    mResolver.setMovingByPath(&movingByPath);
    mResolver.setUnsyncedFiles(&unsyncedFiles);
    mResolver.setKeptFiles(&keptFiles);
}

HConfirmStateEvent::~HConfirmStateEvent()
{
    // A listing that failed or an abort leaves the reads of the pool running.
    waitForLocalReads();
    // The batch work holds plain pointers to the resolver and the blacklist, so it goes while both
    // still exist.
    mListingTake.reset();
    qDeleteAll(pendingEvents);
    if (currentEvent)
        currentEvent->deleteLater();
}

int HConfirmStateEvent::type() const
{
    return ConfirmStateEventType;
}

QString HConfirmStateEvent::describe() const
{
    if (currentEvent)
        return QStringLiteral("Conf @ %1").arg(currentEvent->describe());
    return QStringLiteral("CONF %1 >> %2").arg(localRoot(), remoteRoot());
}

// True while the collected upload exists; releasing that event clears the pointer, so the answer
// turns false once it has run or was dropped.
bool HConfirmStateEvent::uploadCovers(const QString &path) const
{
    return collectedUpload && collectedUpload->coversPath(path);
}

// The answer shrinks during the run, because each released remote delete takes its path out of the
// resolver's plan.
bool HConfirmStateEvent::pendingDeleteCovers(const QString &path) const
{
    return mResolver.remoteDeleteCovers(path);
}

// Ends the confirmation with one failure before any event of the plan was made. Completion is
// delayed, since start() calls this too and has to return to its caller first.
void HConfirmStateEvent::refuse(const Error &error)
{
    mError = error;
    eventsFailed = 1;
    log().error(QStringLiteral("Not confirming: %1").arg(error.message()));
    Errorhub::instance()->reportError(QStringLiteral("sync"), error);
    completeLater();
}

// Returns true even when the run is refused: the refusal arrives through the completion like any
// other result. False means that the event was started before, and nothing is done twice.
bool HConfirmStateEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    if (!mContext || !mContext->syncdata || !mContext->api || !mContext->database) {
        refuse(Error(Error::NotSetup, QStringLiteral("No running sync to confirm")));
        return true;
    }
    const syncdata &config = *mContext->syncdata;
    const Error root = SyncRootCheck::checkSession(*mContext);
    if (root.code() != Error::NoError) {
        refuse(root);
        return true;
    }
    shareList.setUserName(config.username);
    const QString web = mContext->web_url.isEmpty() ? mContext->service_url : mContext->web_url;
    // The answer may come after this event was deleted; the guarded pointer is then null and the
    // answer is dropped.
    QPointer<HConfirmStateEvent> self(this);
    const auto handle = mContext->api->get_and_process(
        web + QStringLiteral("/rest/webrest/%1/action/listFolderShares").arg(config.username),
        [self](QByteArray body, Error error) {
            if (self)
                self->sharegetresult(body, error);
        });
    // Kept so that abortEvent() can cancel the request while it is under way.
    mCancellable->add(handle);
    return true;
}

// The first of two answers from the service: it hands the shares to the sink and then asks for the
// listing. An error here ends the whole confirmation, so the listing is not requested and the disk
// is not walked.
void HConfirmStateEvent::sharegetresult(const QByteArray &body, const Error &error)
{
    sharesDone = true;
    if (isAborted()) {
        log().warn(QStringLiteral("Abort encountered in gotShares"));
        QTimer::singleShot(1000, this, &HConfirmStateEvent::finishEvent);
        return;
    }
    if (error.code() != Error::NoError) {
        listingError = error;
        mError = error;
        log().error(QStringLiteral("Unable to get list of shares from server. 2s til fail : %1")
                        .arg(error.message()));
        eventsFailed = 1;
        finishEvent();
        return;
    }
    shareList.read(body);
    SharedFolderSet shares;
    // Taken by value, because the entry's local path is changed below.
    for (Hftp::SharedFolderEntry entry : shareList.result()->folders) {
        entry.prependLocalRoot(localRoot());
        // Cleaned before the inside test, so that parent steps are resolved first: "/r/../x"
        // becomes "/x", which does not lie inside "/r".
        const QString local = QDir::cleanPath(entry.localPath);
        // A share the service places outside the sync folder is not ours to mark.
        if (entry.localPath.isEmpty() || !ConfirmResolver::insideLocal(localRoot(), local))
            continue;
        shares.insert(SharedFolder(entry.uuid, local, entry.path, entry.owner, entry.members));
    }
    {
        // The sink runs under the lock, so it must not call setShareSink() itself: the mutex is
        // not recursive and would wait for itself.
        QMutexLocker lock(&sinkMutex);
        if (shareSink())
            shareSink()(shares);
    }
    startLoadingRemoteData();
}

void HConfirmStateEvent::startLoadingRemoteData()
{
    // Started before the request, so that the walk and the rows are under way while the service
    // prepares its answer.
    startLocalReads();
    log().trace(QStringLiteral("Getting list"));
    const syncdata &config = *mContext->syncdata;
    QPointer<HConfirmStateEvent> self(this);
    const auto handle = mContext->api->stream_and_process(
        mContext->service_url + QStringLiteral("/hfs/") + config.username + QStringLiteral("/Harvo/Sync"),
        [self](
            QByteArray chunk, bool last, Error error) { return self && self->takeChunk(chunk, last, error); },
        { { QStringLiteral("mode"), QStringLiteral("liststream") } });
    mCancellable->add(handle);
}

// Feeds the listing to the reader piece by piece and passes finished records on as it goes. An
// abort, a transport error and an incomplete end each go to fileListingCompleted(false); a whole
// listing is taken first and then reported as a success. It returns false where the chunk was not
// accepted.
bool HConfirmStateEvent::takeChunk(const QByteArray &chunk, bool last, const Error &error)
{
    if (isAborted()) {
        fileListingCompleted(false);
        return false;
    }
    if (error.code() != Error::NoError) {
        log().warn(QString::fromUtf8(chunk.left(4096)));
        log().warn(QStringLiteral("Error for mode=liststream %1").arg(error.message()));
        mError = error;
        fileListingCompleted(false);
        return false;
    }
    // The reader is dropped when the listing is taken, so a missing reader means that this chunk
    // comes after the end.
    if (!listStream) {
        log().warn(QStringLiteral("Duplicate return"));
        return false;
    }
    // A few of the reader's slices at a time, so that what was read goes to
    // the pool while the rest is read: a chunk may hold megabytes when this
    // thread was busy. The reader is given the same slices either way.
    constexpr int Piece = 4 * Hftp::xml::kReadSlice;
    // The test for zero gives an empty chunk one pass, so the reader sees that as well. A chunk of
    // ten slices is read as pieces of four, four and two; one that fits a single piece is passed
    // without a copy.
    for (int at = 0; at == 0 || at < chunk.size(); at += Piece) {
        if (listStream->readListStream(chunk.size() <= Piece ? chunk : chunk.mid(at, Piece)))
            mListingRead = true;
        // Left before the records are taken, so nothing from a piece that failed to parse is
        // handed on.
        if (listStream->hasError())
            break;
        takeRecords();
    }
    if (!last)
        return !listStream->hasError();
    // Tested before the listing is taken, because the test reads the reader and takeListing()
    // drops it. Folders and held files therefore have no effect when the listing is incomplete.
    if (!listingIsComplete()) {
        fileListingCompleted(false);
        return false;
    }
    takeListing();
    fileListingCompleted(true);
    return true;
}

// Hands the records read since the last call to the batches, which turn them into entries while
// the rest of the listing is still coming. The batches are made on the first call, with copies of
// the paths the work needs.
void HConfirmStateEvent::takeRecords()
{
    if (!listStream)
        return;
    if (!mListingTake) {
        const QString prefix = QStringLiteral("/") + mContext->syncdata->username + QStringLiteral("/Harvo");
        const QString local = localRoot();
        const QString remote = remoteRoot();
        const HPathBlackList *blacklist = mContext->blacklist.get();
        // The work calls localPathFor() away from the sync thread, so that method must not change
        // the resolver.
        const ConfirmResolver *resolver = &mResolver;
        // Only what a record alone decides, so that any thread can make it.
        auto work = [prefix, local, remote, blacklist, resolver](
                        const std::vector<Hftp::ListStreamFile> &records, std::vector<ListedFile> &made) {
            // One for each call of the work, so that no two threads share it.
            RefusedNames refused(blacklist, remote);
            for (const Hftp::ListStreamFile &record : records) {
                ListedFile listed;
                SyncManagerMessage::SyncFile &file = listed.file;
                file.checksum = record.md5;
                file.size = record.size;
                // The field is unsigned: a time of -1 would turn into 4294967295, a date far
                // ahead, and becomes 0 instead.
                file.modified = record.modified < 0 ? 0 : quint32(record.modified);
                file.created = record.created < 0 ? 0 : quint32(record.created);
                file.revision = record.cr;
                file.remotePath = prefix + record.path;
                if (endsInDots(file.remotePath))
                    continue;
                // Checked component by component: a listed path never leaves the root.
                file.localPath = resolver->localPathFor(file.remotePath);
                file.state = SyncManagerMessage::SyncFile::Completed;
                listed.outside = file.localPath.isEmpty() || file.localPath == local;
                // The order matters: a name that can be fixed is sent to be renamed, and one that
                // has no fix is tested for refusal. A path outside the root needs neither.
                if (!listed.outside) {
                    const transforms::transform_ptr fix = transforms::make_fix(file.remotePath);
                    if (fix && fix->kind != transforms::NoAction)
                        listed.fix = fix;
                    else
                        listed.refusedPart = refused.refusedPart(file.remotePath);
                }
                if (listed.taken())
                    listed.entry = ConfirmRemoteEntry::fromListing(file);
                made.push_back(std::move(listed));
            }
        };
        // A taken file goes into the list that the resolver reads and into the set used for
        // comparing. The others are held, because their reports and rename requests act outside
        // this event and must not happen for a listing that turns out broken.
        mListingTake = std::make_unique<ListingTake>(work, [this](ListedFile &&listed) {
            if (!listed.taken()) {
                mListingTake->held.push_back(std::move(listed));
                return;
            }
            remoteFiles.append(std::move(listed.file));
            remoteEntries.add(std::move(listed.entry));
        });
    }
    // The reader keeps only the count of the records taken.
    std::vector<Hftp::ListStreamFile> &records = listStream->result()->files;
    // With 300 records taken and 350 read by now, this hands on 300 to 349. The emptied records
    // stay in the vector, so its size still counts all files when the totals are compared.
    for (; mListingTake->records < records.size(); ++mListingTake->records)
        mListingTake->batches.add(std::move(records[mListingTake->records]));
}

void HConfirmStateEvent::takeListing()
{
    takeRecords();
    // Holds the result beyond the reader, which goes next; the folder paths are still needed
    // below.
    const std::shared_ptr<Hftp::ModeListStreamResult> read = listStream->result();
    listStream.reset();
    const QString prefix = QStringLiteral("/") + mContext->syncdata->username + QStringLiteral("/Harvo");
    // Made before the folders are gone through, since refuseListed() lets every path pass without
    // it.
    remoteRefused = std::make_unique<RefusedNames>(mContext->blacklist.get(), remoteRoot());
    if (mListingTake) {
        // Has to come first: only then are all files either in the pictures or among the held
        // ones.
        mListingTake->batches.finish();
        for (const ListedFile &listed : mListingTake->held)
            addHeldFile(listed);
        mListingTake.reset();
    }
    for (const QString &folder : read->folderPaths)
        gotFolder(prefix + folder);
}

// Asks for three things: no parse error, an end that was seen, and totals that match. A file
// missing from the listing looks like one deleted on the service, so a listing of 999 files with
// 1000 announced is refused as a whole.
bool HConfirmStateEvent::listingIsComplete()
{
    const Hftp::ModeListStreamResult &result = *listStream->result();
    if (listStream->hasError()) {
        mError = Error(Error::XmlError, listStream->errorString());
        log().warn(QStringLiteral("Invalid result from mode=liststream [%1]").arg(mError.message()));
        return false;
    }
    if (!mListingRead) {
        mError = Error(Error::Incomplete, QStringLiteral("The listing ended before its end"));
        log().warn(QStringLiteral("Invalid result from mode=liststream [%1]").arg(mError.message()));
        return false;
    }
    const int files = int(result.files.size());
    const int folders = int(result.folderPaths.size());
    if (files != result.expectedFiles || folders != result.expectedFolders) {
        mError = Error(Error::Incomplete, QStringLiteral("The listing's totals differ from what it holds"));
        log().warn(QStringLiteral("Invalid result from mode=liststream [%1] != (%2) || [%3] != (%4)")
                       .arg(files)
                       .arg(result.expectedFiles)
                       .arg(folders)
                       .arg(result.expectedFolders));
        for (const QString &folder : result.folderPaths)
            qDebug().noquote() << folder;
        return false;
    }
    return true;
}

// Gives a file that stays out of the picture its report or its rename request. One outside the
// root is logged and forgotten.
void HConfirmStateEvent::addHeldFile(const ListedFile &listed)
{
    const SyncManagerMessage::SyncFile &file = listed.file;
    if (listed.outside) {
        log().warn(QStringLiteral("Ignoring listed file outside the sync folder %1").arg(file.remotePath));
        return;
    }
    if (listed.fix)
        requestTransform(listed.fix, file.remotePath, false);
    else
        reportRefused(listed.refusedPart);
    // Remembered by content, so that keepFilesMovedToRefusedNames() can tell a file moved to such
    // a name from a deleted one. Several paths may stand under the same key.
    refusedListed.insert(contentKey(file.size, file.checksum), file.remotePath);
}

// Adds a listed folder to the service's picture unless its name is to be fixed, is refused or
// leads outside the root. The name tests come first and act themselves, so a folder they stop
// needs nothing more here.
void HConfirmStateEvent::gotFolder(const QString &path)
{
    if (endsInDots(path) || check_for_transform(path, true) || refuseListed(path))
        return;
    // The leading slash yields an empty first part: "/u/Harvo/Sync/a" has five parts and is looked
    // up below the root, while "/u/Harvo/Sync" has four and counts only if it is the root.
    if (path.split(QLatin1Char('/')).size() > 4) {
        if (mResolver.localPathFor(path).isEmpty()) {
            log().warn(QStringLiteral("Ignoring listed folder outside the sync folder %1").arg(path));
            return;
        }
        remoteFolders.insert(path);
    } else if (path.compare(remoteRoot(), Qt::CaseInsensitive) == 0) {
        remoteFolders.insert(path);
    } else {
        log().trace(QStringLiteral("Ignoring sub 4 path %1").arg(path));
    }
}

// True means that a rename was requested and the caller must leave the path out, since the listed
// name is not to last.
bool HConfirmStateEvent::check_for_transform(const QString &path, bool folder)
{
    const transforms::transform_ptr fix = transforms::make_fix(path);
    if (!fix || fix->kind == transforms::NoAction)
        return false;
    requestTransform(fix, path, folder);
    return true;
}

void HConfirmStateEvent::requestTransform(
    const transforms::transform_ptr &fix, const QString &path, bool folder)
{
    fix->isFolder = folder;
    log().warn(QStringLiteral("%1 requires transform [%2]")
                   .arg(folder ? QStringLiteral("folder") : QStringLiteral("file"), path));
    // The callback holds the fix and not this event, so the request may outlast the confirmation,
    // which does not wait for it.
    transforms::request_remote_transform(
        fix, [fix](Error error) { qDebug().noquote() << fix->source << error.message(); });
}

bool HConfirmStateEvent::refuseListed(const QString &path)
{
    if (!remoteRefused)
        return false;
    const QString part = remoteRefused->refusedPart(path);
    if (part.isEmpty())
        return false;
    reportRefused(part);
    return true;
}

void HConfirmStateEvent::reportRefused(const QString &part)
{
    // Never fetched and never taken for deleted: it stays on the service as it is.
    if (RefusedNames::firstReport(part))
        log().warn(QStringLiteral("Filtered : Illegal file/path name > %1").arg(part));
}

// A known file gone from its place, whose content the service now lists under
// a refused name beside it or with its own name: the service moved it where
// this client cannot follow. The local file stays as last synced; it is
// neither removed nor sent up again.
void HConfirmStateEvent::keepFilesMovedToRefusedNames()
{
    // Without a refused or fixable file in the listing there is no place a file could have moved
    // to, and the pass over all rows is saved.
    if (refusedListed.isEmpty())
        return;
    QSet<QString> listed;
    listed.reserve(remoteFiles.size());
    for (const SyncManagerMessage::SyncFile &file : qAsConst(remoteFiles))
        listed.insert(file.remotePath);
    const auto parentOf = [](const QString &path) { return path.section(QLatin1Char('/'), 0, -2); };
    const auto nameOf = [](const QString &path) { return path.section(QLatin1Char('/'), -1); };
    // Goes through the rows as the service's side last knew them; a path that is still listed has
    // not moved.
    for (const ConfirmRemoteEntry &entry : dbRemoteEntries) {
        if (listed.contains(entry.remotePath))
            continue;
        const QList<QString> candidates = refusedListed.values(contentKey(entry.size, entry.checksum));
        for (const QString &candidate : candidates) {
            // Skipped only when both the folder and the name differ. For a row "/r/a/x.txt" the
            // candidates "/r/a/y" and "/r/b/X.txt" count, but "/r/b/y" does not: equal content
            // alone is no sign of a move.
            if (parentOf(candidate).compare(parentOf(entry.remotePath), Qt::CaseInsensitive) != 0
                && nameOf(candidate).compare(nameOf(entry.remotePath), Qt::CaseInsensitive) != 0)
                continue;
            // Gone here as well: nothing to keep, the row goes as for any delete.
            if (!QFileInfo::exists(entry.localPath))
                break;
            // The resolver reads this set through its pointer, which is how the file escapes being
            // taken for deleted on the service.
            keptFiles.insert(entry.localPath);
            if (RefusedNames::firstReport(entry.localPath))
                log().warn(QStringLiteral("Keeping %1 as last synced: the service moved it to %2, a name "
                                          "this client refuses")
                               .arg(entry.localPath, candidate));
            // One fitting candidate is enough, and the set would hold the path once in any case.
            break;
        }
    }
}

// The point where listing, disk and database meet. It runs its course once, whatever the outcome;
// on success it waits for the pool tasks, checks the root again, resolves the differences and
// starts the plan or finishes with nothing to do.
void HConfirmStateEvent::fileListingCompleted(bool success)
{
    // An aborted or failed listing may still deliver another chunk, and that must not complete the
    // event a second time.
    if (listingDone) {
        log().warn(QStringLiteral("Duplicate return"));
        return;
    }
    listingDone = true;
    if (!success) {
        log().error(QStringLiteral("Failed to get file listing"));
        eventsFailed = 1;
        if (mError.code() == Error::NoError)
            mError = Error(Error::Incomplete, QStringLiteral("Failed to get file listing"));
        completeLater();
        return;
    }
    if (isAborted()) {
        log().warn(QStringLiteral("Abort encountered in fileListingCompleted"));
        QTimer::singleShot(1000, this, &HConfirmStateEvent::finishEvent);
        return;
    }
    // Put in even if the listing does not name it, so that the root cannot look like a folder the
    // service deleted.
    remoteFolders.insert(remoteRoot());
    // The listing's entries are made on the pool while this thread takes the
    // database's folders; the walk and the file rows were read meanwhile.
    QFuture<void> listed = QtConcurrent::run([this] { loadRemoteEntries(); });
    loadDatabaseFolders();
    mDbFilesRead.waitForFinished();
    // No result, or a false one, means the pool could not read the rows. That attempt left its
    // sets empty, so reading again on this connection does not double anything.
    if (mDbFilesRead.resultCount() == 0 || !mDbFilesRead.result()) {
        log().debug(QStringLiteral("Loading db"));
        loadDatabaseFiles([db = mContext->database.get()](const HDao::HSyncDatabase::FileVisitor &take) {
            return db->forEachFileToCompare(take);
        });
    }
    log().trace(QStringLiteral("Found %1 db files %2 db folders. %3 renamingfiles %4 renamingfolders")
                    .arg(dbFiles.size())
                    .arg(dbFolders.size())
                    .arg(movingFiles.size()));
    log().debug(QStringLiteral("Loading fs"));
    // The tasks fill members without a lock; these waits are what makes the members safe to read
    // from here on.
    listed.waitForFinished();
    mWalk.waitForFinished();
    // The root may have gone or been swapped while the service was listed
    // and the disk walked: what was walked is compared only if it still is
    // the synced folder.
    const Error root = SyncRootCheck::checkSession(*mContext);
    if (root.code() != Error::NoError) {
        refuse(root);
        return;
    }
    mResolver.setRootChanged(mContext->syncdata->root_changed);
    // Has to run before the differences are processed, since it fills the kept files that the
    // rules consult.
    keepFilesMovedToRefusedNames();
    log().info(QStringLiteral("Processing"));
    processData();
    reportQueue();
    // Deleting a folder takes along what lies in it: with "/r/a" planned, a delete of "/r/a/b" is
    // not needed. Done before the plan is asked for work.
    mResolver.reduceLocalDeletes();
    releasePictures();
    if (mResolver.plan().hasWork()) {
        startProcessingEvents();
        return;
    }
    log().info(QStringLiteral("UP TO DATE as per : %1")
                   .arg(uuidDateTime(notificationUuid).toString(QStringLiteral("dddd - hh:mm:ss:zzz"))));
    finishEvent();
}

// The entries were made as the listing came in.
void HConfirmStateEvent::loadRemoteEntries()
{
    // Runs on the pool while the sync thread loads the folders, so nothing else may touch this set
    // until that future was waited for.
    remoteEntries.seal();
}

// The disk and the database need not wait for the listing, which is most of
// a confirmation's time: the walk and the file rows are read on the pool
// beside it, the rows on a read connection of their own. Where that cannot
// be opened, the rows are read on this thread's connection once listed.
void HConfirmStateEvent::startLocalReads()
{
    // The two tasks need no lock against each other: the walk fills the disk's folders and files,
    // the other task the entries made from the rows.
    mWalk = QtConcurrent::run([this] { loadFilesystemData(); });
    // Taken here as a copy, so that the task opens the file by its path and leaves the sync
    // thread's connection alone.
    const QString path = mContext->database->path();
    mDbFilesRead = QtConcurrent::run([this, path] {
        return loadDatabaseFiles([&path](const HDao::HSyncDatabase::FileVisitor &take) {
            QString error;
            const HDao::CompareRowRead::Outcome outcome
                = HDao::CompareRowRead::forEachFileToCompare(path, take, &error);
            if (outcome != HDao::CompareRowRead::Outcome::Read)
                log().debug(QStringLiteral("Reading the rows on the sync thread: %1").arg(error));
            return outcome == HDao::CompareRowRead::Outcome::Read;
        });
    });
}

// Both tasks use this event's members, so they must end before it is destroyed. A future that was
// not started counts as finished, which makes this harmless after an early refusal.
void HConfirmStateEvent::waitForLocalReads()
{
    mWalk.waitForFinished();
    mDbFilesRead.waitForFinished();
}

// Takes the rows from whichever reader it is given, so the pool's connection and the sync thread's
// share one way of filtering and cleaning up. It is all or nothing: true with both sets sealed, or
// false with both empty.
bool HConfirmStateEvent::loadDatabaseFiles(
    const std::function<bool(const std::function<void(const HSyncFile &)> &)> &read)
{
    // Its own: the listing's is made on the sync thread meanwhile.
    RefusedNames refused(mContext->blacklist.get(), remoteRoot());
    bool ok = false;
    {
        ConfirmBatches<HSyncFile, std::pair<ConfirmLocalEntry, ConfirmRemoteEntry>> entries(
            [](const HSyncFile &row, std::vector<std::pair<ConfirmLocalEntry, ConfirmRemoteEntry>> &made) {
                // Each row yields two entries, one to compare with the disk and one to compare
                // with the listing.
                made.emplace_back(ConfirmLocalEntry::fromRow(row), ConfirmRemoteEntry::fromRow(row));
            },
            [this, &refused](std::pair<ConfirmLocalEntry, ConfirmRemoteEntry> &&made) {
                // A row an older run made for a name this client now refuses: it
                // is on neither the listing nor the walk, and is not taken for
                // deleted on either side.
                if (refused.refuses(made.second.remotePath))
                    return;
                dbFiles.add(std::move(made.first));
                dbRemoteEntries.add(std::move(made.second));
            });
        // The batches are finished inside this block, so all rows have been taken before the sets
        // are sealed or thrown away below.
        ok = read([&entries](const HSyncFile &row) { entries.add(row); });
        entries.finish();
    }
    // Rows of a broken read are dropped: kept, they would be added again by the second attempt,
    // and the rows not reached would look like files the database does not know.
    if (!ok) {
        dbFiles = ConfirmFileSet<ConfirmLocalEntry>();
        dbRemoteEntries = ConfirmFileSet<ConfirmRemoteEntry>();
        return false;
    }
    dbFiles.seal();
    dbRemoteEntries.seal();
    return true;
}

// Takes the known folders from the cache, by remote and by local path, each filtered by the
// refusals of its own side. It also loads the moves that the database still has open.
void HConfirmStateEvent::loadDatabaseFolders()
{
    HDao::HSyncDatabase *db = mContext->database.get();
    if (!remoteRefused)
        remoteRefused = std::make_unique<RefusedNames>(mContext->blacklist.get(), remoteRoot());
    if (mContext->folder_cache) {
        RefusedNames localRefused(mContext->blacklist.get(), localRoot());
        for (const QString &path : mContext->folder_cache->remotePaths()) {
            if (!remoteRefused->refuses(path))
                dbRemoteFolders.insert(path);
        }
        for (const QString &path : mContext->folder_cache->localPaths()) {
            if (!localRefused.refuses(path))
                dbFolders.insert(path);
        }
    }
    movingFiles = db->getMovingFiles();
    // Kept in both directions, so that a move can be found from its old place and from its new
    // one. The resolver reads the map that leads from the old path to the new.
    for (const HSyncFile &row : qAsConst(movingFiles)) {
        movingByNewPath.insert(row.newPath(), row.localPath());
        movingByPath.insert(row.localPath(), row.newPath());
    }
}

// Builds the disk's picture on a pool thread while the listing comes in. Entries pass two filters:
// the blacklist judges each by itself in the batches, and the take function then drops what lies
// in a refused folder or has a reserved name.
void HConfirmStateEvent::loadFilesystemData()
{
    const QString root = localRoot();
    log().trace(QStringLiteral("starting walk of root : %1").arg(root));
    diskFolders.insert(root);
    transforms::filesystem::walker walker(
        root, transforms::index::instance(), [](const QString &, const QString &, const QString &) {});
    const HPathBlackList *blacklist = mContext->blacklist.get();
    // What the walk found and the blacklist lets through; a folder by its path alone.
    struct Found
    {
        bool folder;
        ConfirmLocalEntry file;
    };
    const auto keep = [blacklist](const transforms::filesystem::entry &entry, std::vector<Found> &kept) {
        if (blacklist && blacklist->isBlacklistedEntry(entry.path, entry.name))
            return;
        if (entry.folder) {
            // A folder travels as a file entry with nothing but its path, so that one type serves
            // both kinds in the batches.
            ConfirmLocalEntry folder;
            folder.path = entry.path;
            kept.push_back({ true, std::move(folder) });
        } else {
            kept.push_back({ false, ConfirmLocalEntry::fromDisk(entry.path, entry.size, entry.modified) });
        }
    };
    // The blacklist has judged every entry's own name already; what lies
    // inside a refused folder, and reserved names, are left out here.
    RefusedNames refused(blacklist, root);
    const auto take = [this, &root, &refused](Found &&item) {
        if (refused.insideRefusedFolder(item.file.path) || hasReservedName(item.file.path))
            return;
        // Brings the parents in as well, so a folder's place in the set does not depend on the
        // order in which the walk meets them.
        if (item.folder)
            diskFolders.unite(pathAndParents(item.file.path, root));
        else
            diskFiles.add(std::move(item.file));
    };
    ConfirmBatches<transforms::filesystem::entry, Found> found(keep, take);
    const QList<transforms::transform_ptr> transforms
        = walker.walk([&found](const transforms::filesystem::entry &entry) { found.add(entry); });
    found.finish();
    diskFiles.seal();
    log().trace(QStringLiteral("tr.count %1").arg(transforms.size()));
    // The callback holds the context and not this event, because it may run long after the
    // confirmation is gone.
    const std::shared_ptr<hsynccontext> context = mContext;
    for (const transforms::transform_ptr &transform : transforms) {
        const QString fixed = transform->source;
        transform->add_callback([context, fixed] {
            log().trace(QStringLiteral("AfterFunc called for %1").arg(fixed));
            if (!context || !context->manager)
                return;
            HSyncManager *manager = context->manager;
            // Whether the path is a folder is asked when the callback runs, so the answer fits the
            // disk at that time.
            const std::shared_ptr<Event> event
                = make_event(Event::FolderNeedsAttention, fixed, QFileInfo(fixed).isDir());
            // Queued to the manager's own thread, since the callback may come on another one.
            QMetaObject::invokeMethod(
                manager, [manager, event] { manager->local_filesystem_event(event); }, Qt::QueuedConnection);
        });
        log().warn(QStringLiteral("Unable to perform walk-transform : %1").arg(transform->toString()));
    }
}

namespace {

// The three pictures, freed on a thread of the pool: a tree of 100,000 files
// leaves a million small blocks, and the sync thread has events to run.
struct PictureRelease : QRunnable
{
    // Empty on purpose: the pool deletes the object after the run, and freeing the members in that
    // destructor is the whole work.
    void run() override { }

    QVector<SyncManagerMessage::SyncFile> remoteFiles;
    ConfirmFileSet<ConfirmLocalEntry> dbFiles;
    ConfirmFileSet<ConfirmLocalEntry> diskFiles;
    ConfirmFileSet<ConfirmRemoteEntry> remoteEntries;
    ConfirmFileSet<ConfirmRemoteEntry> dbRemoteEntries;
    QSet<QString> paths[5];
};

} // namespace

// The run needs only the plan; the three pictures go before it starts.
void HConfirmStateEvent::releasePictures()
{
    auto *release = new PictureRelease; // deleted by the pool once run
    // Swapping costs the same for any size and leaves empty containers behind, so the resolver's
    // pointers stay valid. Its rules must not run after this, as they would find nothing in them.
    std::swap(release->remoteFiles, remoteFiles);
    std::swap(release->dbFiles, dbFiles);
    std::swap(release->diskFiles, diskFiles);
    std::swap(release->remoteEntries, remoteEntries);
    std::swap(release->dbRemoteEntries, dbRemoteEntries);
    std::swap(release->paths[0], unsyncedFiles);
    std::swap(release->paths[1], diskFolders);
    std::swap(release->paths[2], dbFolders);
    std::swap(release->paths[3], dbRemoteFolders);
    std::swap(release->paths[4], remoteFolders);
    QThreadPool::globalInstance()->start(release);
}

void HConfirmStateEvent::startProcessingEvents()
{
    pendingEvents = collectEvents();
    if (pendingEvents.isEmpty()) {
        if (eventsFailed > 0 || eventsTotal > 0)
            finishEvent();
        return;
    }
    log().info(QStringLiteral("Starting to process %1 events").arg(eventsTotal));
    // Queued, so that the first event starts from the event loop and not inside the listing's
    // callback.
    QMetaObject::invokeMethod(this, &HConfirmStateEvent::processEvent, Qt::QueuedConnection);
}

// Starts the next event that is still needed and returns; internalEventCompleted() calls it again,
// so one event runs at a time. An abort or a refused root ends the run here, between two events.
void HConfirmStateEvent::processEvent()
{
    if (isAborted()) {
        log().trace(QStringLiteral("abortin"));
        emit eventCompleted();
        return;
    }
    // The root's watch was lost meanwhile: what is left of the plan waits
    // for the next run, which checks the root first.
    if (BlockIndex::isSyncRootRefused() && !pendingEvents.isEmpty()) {
        log().warn(QStringLiteral("Sync root refused, leaving %1 events for the next run")
                       .arg(pendingEvents.size()));
        for (HAbstractEvent *event : qAsConst(pendingEvents))
            releaseInternalEvent(event);
        pendingEvents.clear();
        // At least one failure is counted, so a run that was left halfway does not pass for a
        // complete one.
        eventsFailed = qMax<qint64>(eventsFailed, 1);
        finishEvent();
        return;
    }
    while (!pendingEvents.isEmpty()) {
        HAbstractEvent *event = pendingEvents.takeFirst();
        // Asked right before the start, since earlier events may have settled the matter. The
        // total goes down with each one skipped: of five events with one skipped, the run ends at
        // four.
        if (!event->stillNeeded()) {
            --eventsTotal;
            releaseInternalEvent(event);
            continue;
        }
        // Set before the start, because an event may complete inside start() and the slot compares
        // the sender with this pointer.
        currentEvent = event;
        log().debug(QStringLiteral("Starting %1 / %2 - %3")
                        .arg(eventsDone + 1)
                        .arg(eventsTotal)
                        .arg(event->describe()));
        connect(event, &HAbstractEvent::eventCompleted, this, &HConfirmStateEvent::internalEventCompleted);
        event->start();
        return;
    }
    // The last ones were no longer needed: the run ends here.
    if (!currentEvent)
        completeRun();
}

void HConfirmStateEvent::completeRun()
{
    log().info(QStringLiteral("Completed confirm event %1 / %2 >> %3")
                   .arg(eventsDone)
                   .arg(eventsTotal)
                   .arg(notificationUuid.toString()));
    finishEvent();
}

// Takes the result of the running event, counts it as done or failed, releases it and either
// starts the next or ends the run. After an abort it clears what is left and finishes without
// counting.
void HConfirmStateEvent::internalEventCompleted()
{
    auto *sender = qobject_cast<HAbstractEvent *>(QObject::sender());
    if (!sender)
        return;
    // A second completion of the same event would be counted again, so its signal is cut off
    // first.
    disconnect(sender, &HAbstractEvent::eventCompleted, this, &HConfirmStateEvent::internalEventCompleted);
    if (isAborted()) {
        if (!pendingEvents.isEmpty()) {
            log().trace(QStringLiteral("(ABORT) Internal event completed. Clearing %1 queued")
                            .arg(pendingEvents.size()));
            for (HAbstractEvent *event : qAsConst(pendingEvents))
                releaseInternalEvent(event);
            pendingEvents.clear();
        }
        log().trace(QStringLiteral("(ABORT) ok"));
        if (sender == currentEvent)
            currentEvent = nullptr;
        releaseInternalEvent(sender);
        finishEvent();
        return;
    }
    // A completion from an event that is not the running one is reported but changes no count, as
    // it would otherwise end the run too early.
    if (sender != currentEvent) {
        QJsonObject report;
        report.insert(QStringLiteral("message"), sender->describe());
        report.insert(QStringLiteral("additional"), currentEvent ? currentEvent->describe() : QString());
        Errorhub::instance()->logError(currentEvent ? QStringLiteral("sync.unhandled.return.withcurrent")
                                                    : QStringLiteral("sync.unhandled.return"),
            QJsonDocument(report).toJson(QJsonDocument::Compact));
        return;
    }
    currentEvent = nullptr;
    addActivities(sender->activities());
    // A failed upload counts as done: with three events of which only the upload failed, the run
    // ends with three done and none failed.
    if (sender->type() == UploadEventType && !sender->succeeded()) {
        // Its failed files wait in the block index, which retries them.
        ++eventsDone;
        auto *upload = static_cast<HUploadEvent *>(sender);
        log().warn(QStringLiteral("Upload failed %1 / %2 files. Retrying them shortly")
                       .arg(upload->errorCount())
                       .arg(upload->fileCount()));
    } else {
        if (sender->authFailed())
            mAuthenticationFailed = true;
        if (sender->succeeded())
            ++eventsDone;
        else
            ++eventsFailed;
    }
    releaseInternalEvent(sender);
    // Failures count towards the end too, so one failed event does not stop the others: with four
    // events, three done and one failed complete the run.
    if (eventsDone + eventsFailed >= eventsTotal) {
        completeRun();
        return;
    }
    if (eventsFailed != 0)
        log().debug(QStringLiteral("Completed %1 / %2 ( %3 errors )")
                        .arg(eventsDone)
                        .arg(eventsTotal)
                        .arg(eventsFailed));
    else
        log().debug(QStringLiteral("Completed %1 / %2").arg(eventsDone).arg(eventsTotal));
    processEvent();
}

// The one way out for the plan's events. Whatever refers to the event is cleared before it is
// deleted, so that the covering questions do not reach a dead object.
void HConfirmStateEvent::releaseInternalEvent(HAbstractEvent *event)
{
    if (event == collectedUpload)
        collectedUpload = nullptr;
    // The planned path goes with its event, and pendingDeleteCovers() no longer answers for it.
    const auto deleted = remoteDeleteOf.find(event);
    if (deleted != remoteDeleteOf.end()) {
        mResolver.plan().remoteDeletes.remove(deleted.value());
        remoteDeleteOf.erase(deleted);
    }
    event->clearWorkingFiles();
    // Deleted later, because this is also called from the slot that the event's own signal is
    // still running.
    event->deleteLater();
}

// Closes the run, whether it went well or not. Only a success clears the database's uploading
// entries, and only a success with a finished listing marks the root as settled; the signal comes
// last, when both are done.
void HConfirmStateEvent::finishEvent()
{
    if (succeeded() && mContext && mContext->database && !mContext->database->clearUploadingEntries())
        log().warn(QStringLiteral("unable to clear file state for dangling files"));
    // Every difference of the changed root was settled.
    if (succeeded() && listingDone && mContext)
        SyncRootCheck::settledSession(*mContext);
    emit eventCompleted();
}

// Returns true when nothing of the plan is left running. Events not yet started are released at
// once, and the running one is asked to stop.
bool HConfirmStateEvent::abortEvent()
{
    // Set before the requests are cancelled, so that an answer caused by the cancelling already
    // finds the event aborted.
    mAborted = true;
    if (mCancellable)
        mCancellable->cancel();
    for (HAbstractEvent *event : qAsConst(pendingEvents))
        releaseInternalEvent(event);
    pendingEvents.clear();
    if (currentEvent) {
        log().trace(QStringLiteral("(ABORT) %1").arg(currentEvent->describe()));
        if (currentEvent->abortEvent()) {
            // Cut off before the release, so that a late completion of the stopped event does not
            // come back here.
            disconnect(currentEvent, nullptr, this, nullptr);
            releaseInternalEvent(currentEvent);
            currentEvent = nullptr;
            return true;
        }
        // The running event could not stop at once. It stays connected, and its completion
        // finishes the run through the abort branch of internalEventCompleted().
        return false;
    }
    log().trace(QStringLiteral("TODO: Should abort queries?"));
    return true;
}

} // namespace HSync
