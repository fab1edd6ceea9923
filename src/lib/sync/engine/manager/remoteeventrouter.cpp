#include "manager/remoteeventrouter.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "eventapi/shareregistry.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "filters/hignorelist.h"
#include "filters/illegalpathcheck.h"
#include "filters/pathnames.h"
#include "filters/refusednames.h"
#include "filters/uploadedversions.h"
#include "logger.h"
#include "push/hnotification.h"
#include "selective/selectiveindex.h"
#include "session/hsynccontext.h"
#include "transforms/remotetransformer.h"
#include "transforms/transform.h"

// Push notifications with a path payload: which of them concern the sync
// folder, which are the engine's own echoes, and which sync event carries
// each of the others out. Every path an event is given has passed the
// checked mapping of the sync root.
namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

using N = HNote::HNotification;

const QString kSyncArea = QStringLiteral("Harvo/Sync");

QString thirdComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), 2, 2);
}

// "Harvo/Sync" for the sync folder of any account.
QString areaOf(const QString &path)
{
    return path.section(QLatin1Char('/'), 2, 3);
}

bool isFileSubtype(int subtype)
{
    return subtype == N::Upload || subtype == N::Restore || subtype == N::Copy || subtype == N::MoveFileEvent;
}

bool arrives(int subtype)
{
    return subtype == N::Upload || subtype == N::Restore || subtype == N::Copy;
}

int blockOpOf(int subtype)
{
    switch (subtype) {
    case N::Delete:
        return 0;
    case N::Upload:
    case N::Copy:
        return 4;
    case N::Restore:
        return 2;
    case N::MoveDir:
        return 5;
    case N::MoveFileEvent:
        return 6;
    case N::RestoreDir:
        return 1;
    default:
        return 7;
    }
}

bool unrepresentable(const QString &path)
{
    return hasIllegalCharacter(path) || hasReservedName(path);
}

void addToSelective(const QString &path, bool folder)
{
    if (folder)
        SelectiveIndex::addFolder(path);
    else
        SelectiveIndex::addFile(path);
}

// Where the change would land on disk; empty for a delete.
QString landingPath(const HNote::HNotification &n)
{
    if (n.isMove() || n.isCopy() || n.subtype() == N::CopyDir)
        return n.destinationPath();
    if (n.isDelete())
        return QString();
    return n.path();
}

// The first name below the sync folder that this client refuses, or empty.
QString refusedPartOf(const hsynccontext &context, const QString &remotePath)
{
    if (remotePath.isEmpty() || !context.syncdata)
        return QString();
    return RefusedNames(context.blacklist.get(), context.syncdata->remote).refusedPart(remotePath);
}

void reportKept(const hsynccontext &context, const QString &remoteSource, const QString &remoteTarget)
{
    log.warn(
        QStringLiteral("Keeping %1 as last synced: the service moved it to %2, a name this client refuses")
            .arg(context.localPathFor(remoteSource), remoteTarget));
}

} // namespace

// A change that would put a name this client refuses into the sync folder,
// or anything into a folder so named, is not applied: the service keeps it
// as it is. A move there leaves the local item where it is, as last synced.
bool RemoteEventRouter::refusedLanding(const HNote::HNotification &n) const
{
    const QString lands = landingPath(n);
    const QString part = refusedPartOf(m_context, lands);
    if (part.isEmpty())
        return false;
    RefusedNames::firstReport(part);
    log.warn(QStringLiteral("Filtered : %1 > %2").arg(QStringLiteral("Illegal file/path name"), lands));
    if (n.isMove() && refusedPartOf(m_context, n.path()).isEmpty()
        && m_context.syncdata->pathMap().containsRemote(n.path()))
        reportKept(m_context, n.path(), lands);
    return true;
}

RemoteEventRouter::RemoteEventRouter(
    const hsynccontext &context, SyncEventQueue &queue, const IllegalPathCheck &names, bool verbose)
    : m_context(context)
    , m_queue(queue)
    , m_names(names)
    , m_verbose(verbose)
{
}

bool RemoteEventRouter::isNonSyncEvent(const HNote::HNotification &n)
{
    const QString harvo = QStringLiteral("Harvo");
    if (n.isMove())
        return thirdComponent(n.path()) != harvo && thirdComponent(n.destinationPath()) != harvo;
    return thirdComponent(n.path()) != harvo;
}

void RemoteEventRouter::add(SyncEvent *ev)
{
    if (ev)
        m_queue.addEvent(ev);
}

bool RemoteEventRouter::requestNameFix(const HNote::HNotification &n, bool authFailed)
{
    const QString target = n.isMove() ? n.destinationPath() : n.path();
    const transforms::transform_ptr fix = transforms::make_fix(target);
    if (!fix || fix->kind == transforms::NoAction)
        return false;
    if (authFailed || !m_context.syncdata->pathMap().containsRemote(target)) {
        log.trace(QStringLiteral("No name fix for %1").arg(n.toString()));
        return true;
    }
    HUuid ignored;
    if (filterRemoteEvent(n, ignored)) {
        log.trace(QStringLiteral("Ignoring transform due to previous activity %1").arg(n.toString()));
        return true;
    }
    if (n.isFolderCreate())
        fix->isFolder = true;
    transforms::request_remote_transform(
        fix, [](Error err) { log.debug(QStringLiteral("Remote transform : %1").arg(err.message())); });
    return true;
}

void RemoteEventRouter::attachShare(HNote::HNotification &n) const
{
    const std::shared_ptr<ShareRegistry> shares = m_context.share_registry;
    if (!shares)
        return;
    const QPair<QString, QString> origin
        = shares->isSharedFolder(n.path()) ? shares->sharePaths(n.path()) : shares->shareForPath(n.path());
    n.setShareOrigin(origin.first, origin.second);
}

bool RemoteEventRouter::blockedByRemoteBlocks(const HNote::HNotification &n) const
{
    const auto factory = SyncEventFactory::installed();
    if (!factory || !BlockIndex::hasBlocks())
        return false;
    const int operation = blockOpOf(n.subtype());
    const int answer = factory->matchRemoteBlock(operation, n.path());
    if (answer == 0)
        return true;
    if (answer == 1 && n.isMove())
        return factory->matchRemoteRename(operation, n.path(), n.destinationPath()) == 0;
    return false;
}

bool RemoteEventRouter::filterRemoteEvent(const HNote::HNotification &n, HUuid &uuid)
{
    if (matchUnrepresentableName(n)) {
        log.trace(QStringLiteral("selectivly ignoring %1").arg(n.toString()));
        return true;
    }
    const int subtype = n.subtype();
    QString reason;
    if (arrives(subtype) && m_names.isIllegal(n.path(), &reason)) {
        log.warn(QStringLiteral("Filtered : %1 > %2").arg(reason, n.path()));
        return true;
    }
    if (n.isMove() && m_names.isIllegal(n.destinationPath(), &reason)) {
        log.warn(QStringLiteral("Filtered : %1 > %2").arg(reason, n.destinationPath()));
        return true;
    }
    uuid = n.uuid();
    const std::shared_ptr<HIgnoreList> ignore = m_context.ignore_list;
    if (arrives(subtype)) {
        if (subtype == N::Copy && areaOf(n.destinationPath()) != kSyncArea) {
            log.warn(QStringLiteral("Ignoring copy as part is not ok : %1 %2")
                         .arg(areaOf(n.destinationPath()), n.destinationPath()));
            return true;
        }
        if (subtype != N::Copy && isOwnUploadEcho(n, uuid))
            return true;
        if (subtype != N::Copy && queueUploadRace(n)) {
            // No empty event: the notification is handled once the race event has run.
            uuid = HUuid();
            return true;
        }
        if (ignore && ignore->checkShouldIgnoreAndRelease(n.path(), uuid, BusyUpload))
            return true;
        const QString local = m_context.localPathFor(n.path());
        if (local.isNull() || !m_queue.currentEventCovers(local))
            return false;
        // The running upload takes the file as it stands now; the service's
        // version is settled after it, never passed over.
        const auto factory = SyncEventFactory::installed();
        if (SyncEvent *race = factory && subtype != N::Copy ? factory->uploadRace(n) : nullptr) {
            log.info(QStringLiteral("Reported during its upload, settled after it: %1").arg(n.toString()));
            add(race);
            uuid = HUuid();
        }
        return true;
    }
    if (n.isDelete())
        return ignore && ignore->checkShouldIgnoreAndRelease(n.path(), uuid, BusyRemoteDelete);
    if (n.isMove()) {
        if (ignore && ignore->checkShouldIgnoreAndReleaseRename(n.path(), n.destinationPath(), uuid)) {
            if (m_verbose)
                log.trace(QStringLiteral("Ignoring %1").arg(n.toString()));
            return true;
        }
        return areaOf(n.destinationPath()) != kSyncArea && areaOf(n.path()) != kSyncArea;
    }
    if (subtype == N::Folder) {
        const QString local = m_context.localPathFor(n.path());
        return !local.isNull() && m_context.folder_cache && m_context.folder_cache->contains(local);
    }
    if (subtype == N::CopyDir && areaOf(n.destinationPath()) != kSyncArea) {
        log.warn(QStringLiteral("Ignoring copy as part is not ok : %1 %2")
                     .arg(areaOf(n.destinationPath()), n.destinationPath()));
        return true;
    }
    return false;
}

bool RemoteEventRouter::isOwnUploadEcho(const HNote::HNotification &n, const HUuid &uuid)
{
    // What one of our uploads stored, however late its report comes and
    // whichever upload of the path runs now: never another device's version.
    const std::shared_ptr<UploadedVersions> versions = m_context.uploaded_versions;
    if (!versions || n.md5().isEmpty() || !versions->take(n.path(), n.md5()))
        return false;
    // The echo of the upload that ended last also ends its busy mark; an
    // earlier one leaves the mark to the upload it belongs to.
    const std::shared_ptr<HIgnoreList> ignore = m_context.ignore_list;
    if (ignore && ignore->uploadedChecksum(n.path()) == n.md5())
        ignore->checkShouldIgnoreAndRelease(n.path(), uuid, BusyUpload);
    // The echo names the revision our upload became.
    if (m_context.database && n.revision() > 0)
        m_context.database->recordRevision(m_context.localPathFor(n.path()), n.md5(), n.revision());
    log.debug(QStringLiteral("The echo of our own upload: %1").arg(n.toString()));
    return true;
}

bool RemoteEventRouter::queueUploadRace(const HNote::HNotification &n)
{
    // While our upload of the path runs (or its echo is due), a report of the
    // path is ours only when it carries the checksum our upload left there.
    // Any other, or one that comes before our upload has ended, may be
    // another device's version: it is settled after the upload, keeping
    // both versions when they differ.
    const std::shared_ptr<HIgnoreList> ignore = m_context.ignore_list;
    if (!ignore || n.md5().isEmpty() || !ignore->isBusy(n.path(), BusyUpload)
        || ignore->uploadedChecksum(n.path()) == n.md5())
        return false;
    const auto factory = SyncEventFactory::installed();
    SyncEvent *race = factory ? factory->uploadRace(n) : nullptr;
    if (!race)
        return false;
    log.info(QStringLiteral("Reported during its upload, settled after it: %1").arg(n.toString()));
    add(race);
    return true;
}

bool RemoteEventRouter::matchUnrepresentableName(const HNote::HNotification &n)
{
    const auto factory = SyncEventFactory::installed();
    const int subtype = n.subtype();
    if (!n.isMove()) {
        if (!unrepresentable(n.path()))
            return false;
        log.trace(QStringLiteral("Match1 %1").arg(n.path()));
        if (isFileSubtype(subtype))
            SelectiveIndex::addFile(n.path());
        else if (subtype == N::Folder)
            SelectiveIndex::addFolder(n.path());
        else
            log.warn(QStringLiteral("Matched event %1.. Ignoring for now").arg(n.path()));
        return true;
    }
    const QString from = n.path();
    const QString to = n.destinationPath();
    const bool folder = subtype == N::MoveDir;
    const bool bothIllegal = hasIllegalCharacter(from) && hasIllegalCharacter(to);
    const bool bothReserved = hasReservedName(from) && hasReservedName(to);
    const SyncPathMap paths = m_context.syncdata->pathMap();
    if (bothIllegal || bothReserved) {
        log.trace(QStringLiteral("Full match. %1 >> %2 both are blocked ").arg(from, to));
        SelectiveIndex::clear(from);
        addToSelective(to, folder);
        return true;
    }
    if (unrepresentable(from)) {
        SelectiveIndex::clear(from);
        if (!paths.containsRemote(to))
            return true;
        if (folder) {
            log.trace(QStringLiteral("Matched moveevent r1 %1.. DO FOLDER DOWNLOAD").arg(to));
            if (factory)
                add(factory->restore(n.uuid(), to));
        } else {
            log.trace(QStringLiteral("Matched moveevent r1 %1.. DO FILE DOWNLOAD").arg(to));
            if (factory)
                add(factory->download(n));
        }
        return true;
    }
    if (unrepresentable(to)) {
        // The local item cannot follow; it stays where it is, as last
        // synced, and the service keeps the new name.
        addToSelective(to, folder);
        log.trace(QStringLiteral("Matched moveevent r2 %1.. KEEP").arg(from));
        if (paths.containsRemote(from))
            reportKept(m_context, from, to);
        return true;
    }
    return false;
}

void RemoteEventRouter::queueEmpty(const HUuid &uuid, bool merge)
{
    if (uuid.isNull())
        return;
    if (merge) {
        if (SyncEvent *queued = m_queue.queuedEmptyEvent()) {
            queued->raiseUuid(uuid);
            return;
        }
    }
    if (const auto factory = SyncEventFactory::installed())
        add(factory->empty(uuid));
}

void RemoteEventRouter::queueRemoteEvent(const HNote::HNotification &n)
{
    const auto factory = SyncEventFactory::installed();
    if (!factory)
        return;
    const HUuid u = n.uuid();
    const SyncPathMap paths = m_context.syncdata->pathMap();
    // An end in some account's sync folder that the mapping refuses (another
    // account, "..", a sibling such as "Sync2") is never reinterpreted.
    const auto refused
        = [&](const QString &path) { return areaOf(path) == kSyncArea && !paths.containsRemote(path); };
    if ((n.isMove() || n.isCopy()) && (refused(n.path()) || refused(n.destinationPath()))) {
        log.warn(QStringLiteral("Refused notification outside the sync folder: %1").arg(n.toString()));
        queueEmpty(u, false);
        return;
    }
    const bool sourceInside = paths.containsRemote(n.path());
    const bool destinationInside = paths.containsRemote(n.destinationPath());
    switch (n.subtype()) {
    case N::CopyDir:
        if (destinationInside)
            add(factory->restore(u, n.destinationPath()));
        else
            queueEmpty(u, false);
        return;
    case N::Copy:
        if (destinationInside)
            add(factory->download(n));
        else
            queueEmpty(u, false);
        return;
    case N::Delete:
    case N::HardDelete:
    case N::HardDeleteMp:
        add(factory->remoteDelete(u, n.path()));
        return;
    case N::Folder:
        add(factory->remoteFolderAdded(n));
        return;
    case N::Upload:
    case N::Restore:
        queueArrivingFile(n);
        return;
    case N::RestoreDir:
    case N::FolderShared:
        add(factory->restoreFrom(n));
        return;
    case N::MoveDir:
    case N::MoveFileEvent:
        if (!sourceInside && destinationInside) {
            if (n.subtype() == N::MoveFileEvent)
                add(factory->download(n));
            else
                add(factory->restore(u, n.destinationPath()));
        } else if (sourceInside && !destinationInside) {
            add(factory->remoteDelete(u, n.path()));
        } else if (sourceInside && destinationInside && !refusedPartOf(m_context, n.path()).isEmpty()) {
            // From a name this client refused, so never fetched: it arrives.
            log.trace(QStringLiteral("Moved from a refused name, fetching %1").arg(n.destinationPath()));
            if (n.subtype() == N::MoveFileEvent)
                add(factory->download(n));
            else
                add(factory->restore(u, n.destinationPath()));
        } else if (sourceInside && destinationInside) {
            add(factory->remoteMove(n));
        } else {
            queueEmpty(u, false);
        }
        return;
    default:
        log.trace(QStringLiteral("Unhandled event %1").arg(n.toString()));
        return;
    }
}

void RemoteEventRouter::queueArrivingFile(const HNote::HNotification &n)
{
    const auto factory = SyncEventFactory::installed();
    const QString local = m_context.localPathFor(n.path());
    if (!local.isNull() && m_queue.currentEventCovers(local)) {
        add(factory->download(n));
        return;
    }
    SyncEvent *last = m_queue.lastQueuedEvent();
    if (last && last->type() == SyncEvent::Download && last->addNotification(n))
        return;
    add(factory->download(n));
}

} // namespace HSync
