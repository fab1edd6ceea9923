/*
 * Holds the file operations that could not be done and tries them again until they succeed or lose
 * their reason. Blocks enter through add, which checks them against the sync roots, stores them in
 * the database and starts a timer. Each tick deletes what waits for deletion itself and hands due
 * uploads or downloads out by signal; uploadDone and downloadDone bring the results back and
 * either forget the block or free it for another try. The block map, the in-flight counters and
 * the two pause clocks are shared by these steps. A refused sync root is kept apart from the map
 * and halts the ticks.
 */
#include "blocks/blockindex.h"

#include "blocks/blockstate.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "errorhub.h"
#include "filesystem.h"
#include "hftpfile.h"
#include "logger.h"
#include "pathcase.h"
#include "session/hsynccontext.h"
#include "stub.h"
#include "textutils.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("BlockedIndex"));

BlockIndex *s_instance = nullptr;

// Counts from its own first call, so a value means nothing alone; the index only subtracts one
// reading from another.
qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// The block types that stand for their own path alone: while one is held, a further block with
// exactly that path is a duplicate. Folder deletion is missing here because covered tests it by
// subtree instead.
bool coversByPath(int type)
{
    return type == BlockedDeleteFile || type == BlockedUploadFile || type == BlockMissingDRoot
        || type == BlockWriteLock || type == BlockMissingURoot;
}

} // namespace

BlockIndex::BlockIndex(std::shared_ptr<hsynccontext> context)
    : m_context(std::move(context))
    , m_clock(monotonicMs)
{
    // Both pauses begin at construction, so the first retry has to wait out its interval too.
    m_uploadClock = m_downloadClock = now();
}

// The timer is created without a parent, so it has to be deleted here.
BlockIndex::~BlockIndex()
{
    delete m_timer;
}

// Creates an index with an empty context when there is none, so the static queries can be called
// before start. Such an index has no timer, database or configuration, and insideRoots then
// refuses every block except one for a missing root.
BlockIndex *BlockIndex::instance()
{
    if (!s_instance)
        s_instance = new BlockIndex(std::make_shared<hsynccontext>());
    return s_instance;
}

void BlockIndex::destroyInstance()
{
    // The next session's check tells again.
    if (s_instance && s_instance->m_rootBlock.isValid())
        emit s_instance->removed(s_instance->m_rootBlock);
    delete s_instance;
    s_instance = nullptr;
}

// An empty clock brings back the monotonic one. Both pause clocks are restarted because readings
// taken from the previous clock cannot be compared with those of the new one.
void BlockIndex::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(monotonicMs);
    m_uploadClock = m_downloadClock = now();
}

qint64 BlockIndex::now() const
{
    return m_clock();
}

// Keeps an existing instance and only swaps its context, so signal connections made to it earlier
// stay in place. The timer is set up but not started here; add, resume and refreshState start it.
// When the stored rows cannot be read the result is false and no state is published.
bool BlockIndex::start(std::shared_ptr<hsynccontext> context)
{
    if (s_instance)
        s_instance->m_context = std::move(context);
    else
        s_instance = new BlockIndex(std::move(context));
    BlockIndex *index = s_instance;
    delete index->m_timer;
    index->m_timer = new QTimer;
    connect(index->m_timer, &QTimer::timeout, index, &BlockIndex::tick);
    index->m_timer->setInterval(TickMs);
    index->m_timer->setSingleShot(false);
    index->m_started = true;
    if (!index->load())
        return false;
    index->publish();
    return true;
}

bool BlockIndex::load()
{
    HDao::HSyncDatabase *db = m_context && m_context->database ? m_context->database.get() : nullptr;
    QList<Block> rows;
    if (!db || !db->getBlocks(rows))
        return false;
    for (const Block &row : qAsConst(rows)) {
        // Upload, capacity, download and missing-root rows are cleared out of the database rather
        // than resumed, with removed emitted for each. The remaining kinds, such as pending
        // deletions, go back into m_blocks if insideRoots accepts them.
        if (row.isUploadBlock() || row.isCapacityBlock()) {
            if (!db->deleteBlock(row))
                m_blocks.insert(row.path, row);
            emit removed(row);
        } else if (row.isDownloadBlock() || row.isMissingRootBlock()) {
            if (!db->deleteBlock(row))
                log.warn(QStringLiteral("unable to remove dl block %1").arg(row.toString()));
            log.debug(QStringLiteral("Removed block %1").arg(row.toString()));
            emit removed(row);
        } else if (!insideRoots(row)) {
            // A stored row is no more trusted than a new block: one outside
            // the roots would have the tick delete there.
            log.error(QStringLiteral("Invalid blocked event added %1").arg(row.toString()));
            db->deleteBlock(row);
            emit removed(row);
        } else {
            m_blocks.insert(row.path, row);
        }
    }
    return true;
}

// Decides whether a block may be held at all. The path must lie below the remote root for a
// download and below the local root for the other kinds, and the root itself is refused in both
// cases. Without a configuration there is nothing to compare with, so the answer is no.
bool BlockIndex::insideRoots(const Block &block) const
{
    // A missing-root block is valid only as long as its drive is really absent; once the drive
    // root exists there is nothing left to wait for.
    if (block.isMissingRootBlock())
        return !pathExists(driveRoot(block.path));
    const std::shared_ptr<syncdata> config = m_context ? m_context->syncdata : nullptr;
    if (!config)
        return false;
    const SyncPathMap map = config->pathMap();
    if (block.isDownloadBlock())
        return map.containsRemote(block.path) && block.path != SyncPathMap::trimmedRoot(map.remoteRoot());
    return map.containsLocal(block.path)
        && !platform::samePath(block.path, SyncPathMap::trimmedRoot(map.localRoot()));
}

// The check made right before a deletion. It first compares the path as text with the local root,
// then compares the resolved parent folder with the resolved root, because the text alone does not
// show where links lead.
bool BlockIndex::safeToDelete(const QString &path) const
{
    const std::shared_ptr<syncdata> config = m_context ? m_context->syncdata : nullptr;
    if (!config)
        return false;
    const QString root = SyncPathMap::trimmedRoot(config->local);
    if (!config->pathMap().containsLocal(path) || platform::samePath(path, root))
        return false;
    // A link among the parents could lead the delete out of the root.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    // Only the parent is resolved, so a link that is itself to be deleted is judged by where it
    // sits. With root /home/u/Sync and path /home/u/Sync/link/a.txt, where link points to /etc,
    // the parent resolves to /etc and the path is refused. canonicalFilePath gives an empty string
    // for a missing folder, hence the test on realRoot below.
    const QString realParent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !realRoot.isEmpty()
        && (platform::samePath(realParent, realRoot) || isSubPath(realRoot, realParent));
}

void BlockIndex::addBlock(Block block)
{
    instance()->add(std::move(block));
}

// Takes a new block through validation, the duplicate check and, for deletions, an immediate
// attempt. Only what is still blocked after that is stored, announced and held.
void BlockIndex::add(Block block)
{
    block.valid = true;
    if (!insideRoots(block)) {
        log.error(QStringLiteral("Invalid blocked event added %1").arg(block.toString()));
        return;
    }
    if (block.isCapacityBlock())
        Errorhub::instance()->reportError(Error(Error::CapacityError, QString()), QString());
    // Comes before the duplicate check, so a repeated report for a download already held still
    // fetches the current revision.
    if (block.type == BlockedDownload404 || block.type == BlockedDownload)
        refreshDownload(block.path);
    if (covered(block))
        return;
    // A deletion is tried at once. True means there is nothing to hold: the path is gone, or
    // clearBlock refused it.
    if (block.isDeleteBlock() && clearBlock(block))
        return;
    HDao::HSyncDatabase *db = m_context->database.get();
    // An insert can fail because an equal row exists already. Its id is then taken over, so that
    // later updates and deletes reach that row. If none is found the id stays -1 and the block
    // lives in memory only; forget skips the database for it.
    if (db && !db->insertBlock(block)) {
        QList<Block> rows;
        if (db->getBlocks(rows)) {
            for (const Block &row : qAsConst(rows)) {
                if (row.equals(block))
                    block.id = row.id;
            }
        }
        if (block.id == -1)
            log.error(QStringLiteral("Unable to add block to database %1").arg(block.toString()));
    }
    emit added(block);
    m_blocks.insert(block.path, block);
    if (m_timer && !m_timer->isActive())
        m_timer->start();
    publish();
    // A new block restarts both pauses, so retries of blocks already held are put off as well.
    m_downloadClock = m_uploadClock = now();
}

// Tells whether a held block already accounts for the new one, in which case add drops the new
// one. A held folder deletion covers everything beneath it: with /s/a waiting to be deleted, a
// block for /s/a/b.txt is not added.
bool BlockIndex::covered(const Block &block)
{
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
        const Block &held = it.value();
        const bool covers = (coversByPath(held.type) && held.path == block.path)
            || (held.type == BlockedDeleteFolder && isSubPath(held.path, block.path));
        if (!covers)
            continue;
        // A repeated upload block means that the last attempt has ended in failure, so the held
        // block is released for the next tick. It is looked up by its own path, since the covering
        // block may be a parent folder.
        if (block.isUploadBlock()) {
            auto own = m_blocks.find(block.path);
            if (own != m_blocks.end())
                own->ongoing = false;
        } else {
            log.warn(QStringLiteral("Duplicate block %1").arg(block.toString()));
        }
        return true;
    }
    return false;
}

// Tries to carry out a blocked deletion. True tells the caller to stop holding the block, which
// includes a path that no longer exists and one that may not be deleted; false means try again
// later.
bool BlockIndex::clearBlock(Block &block)
{
    if (!block.isDeleteBlock()) {
        log.error(QStringLiteral("Invalid block for clear : %1").arg(block.toString()));
        return true;
    }
    if (!pathExists(block.path))
        return true;
    if (!safeToDelete(block.path)) {
        log.error(QStringLiteral("Invalid block for clear : %1").arg(block.toString()));
        return true;
    }
    // Registered before the outcome is known, because tick derives the pause between retries from
    // the attempts.
    block.registerAttempt();
    if (deletePath(block.path, false))
        return !pathExists(block.path);
    // The second, hard deletion is reached only when the first kind reports failure. Even when it
    // succeeds the result is false, so the block stays until a later call finds the path gone.
    if (deletePath(block.path, true)) {
        log.trace(QStringLiteral("Hard delete : %1").arg(block.path));
        return false;
    }
    if (block.type == BlockedDeleteFile)
        return false;
    if (!pathExists(block.path))
        return true;
    log.warn(QStringLiteral("Failed attempt %2 to clear %3. e:%1")
                 .arg(pathExists(block.path) ? QStringLiteral("Y") : QStringLiteral("N"))
                 .arg(block.attempts)
                 .arg(block.path));
    return false;
}

// The common way out for a held block: map first, then database, then the removed signal, so a
// slot that asks the index no longer finds the block. failure is a message format whose %1 takes
// the block's text.
void BlockIndex::forget(const QString &path, const char *failure)
{
    auto it = m_blocks.find(path);
    if (it == m_blocks.end())
        return;
    // Copied before the erase, since the database call and the signal still need the block.
    const Block block = it.value();
    m_blocks.erase(it);
    HDao::HSyncDatabase *db = m_context->database.get();
    if (db && block.id != -1 && !db->deleteBlock(block)) {
        const QString text = QString::fromLatin1(failure).arg(block.toString());
        // The text passed by retryUploads selects the debug level; other texts are logged as
        // errors. Rewording it in one place only would change the level.
        if (qstrcmp(failure, "Unable to remove block %1") == 0)
            log.debug(text);
        else
            log.error(text);
    }
    emit removed(block);
}

bool BlockIndex::dropBlock(const QString &path)
{
    if (!m_blocks.contains(path))
        return false;
    forget(path, "Failed to remove block from database %1");
    publish();
    return true;
}

// Holds a block in memory only: no root check, no database row, no added signal and no timer
// start. takeHeld is its counterpart and emits no removed signal either.
void BlockIndex::putHeld(const Block &block)
{
    m_blocks.insert(block.path, block);
    publish();
}

void BlockIndex::takeHeld(const QString &path)
{
    if (m_blocks.remove(path) > 0)
        publish();
}

void BlockIndex::restartUploadClock()
{
    m_uploadClock = now();
}

// Saves a changed block after a failed attempt. A failing update is only logged, and the block in
// memory stays as it is.
void BlockIndex::writeBack(const Block &block)
{
    HDao::HSyncDatabase *db = m_context->database.get();
    if (db && !db->updateBlock(block))
        log.error(QStringLiteral("Unable to update block %1").arg(block.toString()));
}

// One round over the held blocks: deletions are tried on the spot, uploads and downloads are
// collected first and sent as one batch when their pause is over.
void BlockIndex::tick()
{
    log.trace(QStringLiteral("%1 => %2").arg(QString::fromLatin1(Q_FUNC_INFO)).arg(m_blocks.size()));
    // Blocks name paths of the synced folder, not of what is in its place.
    if (m_rootBlock.isValid())
        return;
    int n = 0;
    qint64 sum = 0;
    QList<QString> uploads;
    QList<QString> downloads;
    // Works on a copy of the keys and looks each one up again, because forget erases from the map
    // during the loop and slots on its signal may change it too.
    const QStringList paths = m_blocks.keys();
    for (const QString &path : paths) {
        auto it = m_blocks.find(path);
        if (it == m_blocks.end())
            continue;
        Block &block = it.value();
        ++n;
        sum += block.attempts;
        if (block.isDeleteBlock()) {
            if (clearBlock(block))
                forget(path, "Failed to remove block from database %1");
            else
                writeBack(block);
            continue;
        }
        // A local file that has gone away needs no upload any more.
        if ((block.isUploadBlock() || block.isCapacityBlock()) && !pathExists(block.path)) {
            forget(path, "Failed to remove block from database %1");
            continue;
        }
        // One batch per direction at a time: while any upload is out, no upload block is
        // collected, and likewise for downloads. Deletions were handled above and are not held up
        // by this.
        if ((block.isUploadBlock() && m_uploadsInFlight >= 1)
            || (block.isDownloadBlock() && m_downloadsInFlight >= 1) || block.ongoing)
            continue;
        // A block for a missing drive is queued only once the drive root exists again; its type
        // decides the direction.
        if (block.isMissingRootBlock()) {
            if (!pathExists(driveRoot(block.path)))
                continue;
            if (block.type == BlockMissingDRoot) {
                log.trace(QStringLiteral("Root exists so adding download back %1").arg(path));
                downloads << path;
            } else {
                log.trace(QStringLiteral("Root exists so adding upload path back %1").arg(path));
                uploads << path;
            }
        } else if (block.isDownloadBlock()) {
            downloads << path;
        } else if (block.isUploadBlock()) {
            uploads << path;
        }
    }
    if (n > 0) {
        // The pause grows by a minute for each attempt, averaged over the blocks seen in this
        // round and capped at MaxPauseMs. With attempts of 1, 2 and 4 the sum is 7, integer
        // division by 3 gives 2, and the pause is 120000 ms unless the cap is lower. The guard on
        // n prevents a division by zero.
        const qint64 interval = qMin((sum / n) * 60000, MaxPauseMs);
        // At most one direction is sent per tick, uploads first; downloads that are due at the
        // same moment wait for a later tick.
        if (now() - m_uploadClock > interval && !uploads.isEmpty())
            retryUploads(uploads);
        else if (now() - m_downloadClock > interval && !downloads.isEmpty())
            retryDownloads(downloads);
        if (!downloads.isEmpty())
            log.trace(QStringLiteral("%1 %2ms left of %3")
                          .arg(QString::fromLatin1(Q_FUNC_INFO))
                          .arg(interval - (now() - m_downloadClock))
                          .arg(interval));
    }
    // Nothing left to retry, so the timer rests until add or refreshState starts it again.
    if (m_blocks.isEmpty()) {
        log.trace(QStringLiteral("NOPE1"));
        if (m_timer)
            m_timer->stop();
    }
    publish();
}

// Marks each block as under way and sends the paths in one signal. A block whose file has
// vanished, or whose type is not an upload kind, is forgotten instead of sent.
void BlockIndex::retryUploads(QList<QString> paths)
{
    QStringList retry;
    for (const QString &path : qAsConst(paths)) {
        auto it = m_blocks.find(path);
        if (it == m_blocks.end())
            continue;
        Block &block = it.value();
        bool drop = true;
        if (pathExists(block.path)) {
            if (block.isUploadBlock() || block.isCapacityBlock() || block.type == BlockWriteLock
                || block.type == BlockMissingURoot) {
                // Uploads register the attempt when they are sent; downloads do so in
                // downloadDone, and only on failure.
                block.registerAttempt();
                block.ongoing = true;
                drop = false;
            } else {
                log.error(QStringLiteral("Unable to upload this block : %1").arg(block.toString()));
            }
        }
        if (drop)
            forget(path, "Unable to remove block %1");
        else
            retry << path;
    }
    // Set before the signal, so a slot that reports back at once through uploadDone lowers the
    // right count.
    m_uploadsInFlight = retry.size();
    emit TryBlockedUpload(retry);
}

void BlockIndex::retryDownloads(const QList<QString> &paths)
{
    log.trace(QString::fromLatin1(Q_FUNC_INFO));
    QVector<SyncManagerMessage::SyncFile> files;
    for (const QString &path : paths) {
        auto it = m_blocks.find(path);
        if (it == m_blocks.end())
            continue;
        // Without extra there is no description of the file to request. refreshDownload fills it
        // in when the server's reply arrives; until then the block is skipped and not counted as
        // in flight.
        if (it->extra) {
            files << *it->extra;
            it->ongoing = true;
        } else {
            log.trace(QStringLiteral("dlid %1").arg(it->toString()));
        }
    }
    m_downloadsInFlight = files.size();
    emit TryBlockedDownload(files);
}

void BlockIndex::stopWhenEmpty(const char *trace)
{
    if (!m_blocks.isEmpty())
        return;
    log.trace(QString::fromLatin1(trace));
    if (m_timer)
        m_timer->stop();
}

// Result of one upload sent by TryBlockedUpload. An unknown path is ignored and leaves the counter
// alone. On failure the block is only released, and the restarted clock makes it wait out the next
// pause.
void BlockIndex::uploadDone(const QString &path, bool success)
{
    BlockIndex *index = instance();
    auto it = index->m_blocks.find(path);
    if (it == index->m_blocks.end())
        return;
    --index->m_uploadsInFlight;
    if (success) {
        index->forget(path, "Failed to remove block from database %1");
    } else {
        it->ongoing = false;
        index->writeBack(it.value());
    }
    index->publish();
    index->stopWhenEmpty("NOPE3");
    index->m_uploadClock = index->now();
}

// Result of one download; false means that no block is held for the path. A failure also asks the
// server again, so the next attempt uses the file's current revision.
bool BlockIndex::downloadDone(const QString &path, bool success)
{
    BlockIndex *index = instance();
    auto it = index->m_blocks.find(path);
    if (it == index->m_blocks.end())
        return false;
    --index->m_downloadsInFlight;
    if (success) {
        index->forget(path, "Failed to remove block from database %1");
    } else {
        index->refreshDownload(path);
        // Looked up afresh, so nothing depends on what refreshDownload did to the map.
        it = index->m_blocks.find(path);
        if (it != index->m_blocks.end()) {
            it->registerAttempt();
            it->ongoing = false;
            index->writeBack(it.value());
        }
    }
    index->publish();
    index->stopWhenEmpty("NOPE4");
    index->m_downloadClock = index->now();
    return true;
}

// Asks the server for the file's current revision, writes it to the database row and then builds
// the request that retryDownloads sends. Without a context or api it does nothing.
void BlockIndex::refreshDownload(const QString &remotePath)
{
    if (!m_context || !m_context->api)
        return;
    // The reply may come after the index or the session is gone.
    QPointer<BlockIndex> self(this);
    // Held weakly, so a request still under way does not keep an ended session alive.
    std::weak_ptr<hsynccontext> session = m_context;
    m_context->api->get_and_process_with_callback(
        remotePath, [self, session, remotePath](Hftp::File file, Error error) {
            if (error.code() != Error::NoError) {
                log.warn(
                    QStringLiteral("file_data_update failed : %1 : %2").arg(remotePath, error.message()));
                return;
            }
            const std::shared_ptr<hsynccontext> context = session.lock();
            // The reply counts only if the index still exists, has been started and still uses the
            // session that asked; otherwise it would write old data into another session's state.
            if (!self || !self->m_started || !context || self->m_context != context || !context->database)
                return;
            HSyncFile row = context->database->getFileByRemotePath(remotePath);
            if (!row.isValid()) {
                log.warn(QStringLiteral("Unable to get valid remote after block confirm for : %1")
                             .arg(remotePath));
                return;
            }
            const Hftp::Revision current = file.currentRevision();
            // A revision without a positive number or a checksum is not usable, and the row keeps
            // its old values.
            if (current.number < 1 || current.md5.isEmpty()) {
                log.warn(QStringLiteral("Invalid current from remote for : %1").arg(remotePath));
                return;
            }
            row.setChecksum(current.md5);
            row.setRevision(current.number);
            row.setRemoteSize(current.size);
            row.setLocalSize(current.size);
            row.setModified(current.modified.toSecsSinceEpoch());
            row.setCreated(current.created.toSecsSinceEpoch());
            if (!context->database->updateFile(row)) {
                log.warn(QStringLiteral("Unable to update current for block : %1").arg(remotePath));
                return;
            }
            log.trace(QStringLiteral("update after block : %1 : %2").arg(remotePath, row.toJson()));
            // The block may have been forgotten while the request was under way. The database row
            // is updated even then; only the request for the retry is dropped.
            auto it = self->m_blocks.find(remotePath);
            if (it == self->m_blocks.end()) {
                log.warn(QStringLiteral("no such block for remote update : %1").arg(remotePath));
                return;
            }
            auto request = std::make_shared<SyncManagerMessage::SyncFile>();
            request->size = row.localSize();
            request->revision = row.revision();
            request->checksum = row.checksum();
            request->modified = quint32(row.modified());
            request->created = quint32(row.created());
            request->localPath = row.localPath();
            request->remotePath = row.remotePath();
            request->uuid = row.uuid().toString();
            it->extra = request;
            log.trace(QStringLiteral("update block timer[%2][%3ms] %1")
                          .arg(remotePath)
                          .arg(self->timerActive() ? QStringLiteral("active") : QStringLiteral("inactive"))
                          .arg(self->m_timer ? self->m_timer->interval() : 0));
        });
}

// Counts the held blocks by type and emits them as one state. A 404 and a full device share a
// counter, as do the two kinds of missing root.
void BlockIndex::publish()
{
    int counts[8] = {};
    for (const Block &block : qAsConst(m_blocks)) {
        switch (block.type) {
        case BlockedDeleteFolder:
            ++counts[0];
            break;
        case BlockedDeleteFile:
            ++counts[1];
            break;
        case BlockedUploadFile:
            ++counts[2];
            break;
        case BlockedUploadCapacity:
            ++counts[3];
            break;
        case BlockedDownload:
            ++counts[4];
            break;
        case BlockedDownload404:
        case BlockNoSpaceOnDevice:
            ++counts[5];
            break;
        case BlockMissingDRoot:
        case BlockMissingURoot:
            ++counts[6];
            break;
        case BlockWriteLock:
            ++counts[7];
            break;
        default:
            break;
        }
    }
    // A refused sync root is told as a drive that files wait for.
    const bool rootMissing = m_rootBlock.isValid();
    auto state = std::make_shared<BlockState>(counts[0], counts[1], counts[2], counts[3], counts[4],
        counts[5], counts[6] + (rootMissing ? 1 : 0), counts[7], rootMissing);
    // Remembered for refreshState, which repeats the state only if the last one was not empty.
    m_publishedEmpty = state->isEmpty();
    emit StateChanged(state);
}

// Stops the timer only; the held blocks stay, and no instance is created just to be stopped.
void BlockIndex::stop()
{
    if (s_instance && s_instance->timerActive()) {
        log.trace(QStringLiteral("NOPE2"));
        s_instance->m_timer->stop();
    }
}

void BlockIndex::resume()
{
    BlockIndex *index = instance();
    if (index->m_blocks.isEmpty())
        return;
    log.trace(QStringLiteral("Resuming %1 blocks").arg(index->m_blocks.size()));
    index->tick();
    if (index->m_timer)
        index->m_timer->start();
    resetOngoing();
}

// Treats attempts under way as lost: frees the blocks, zeroes both counters and starts both pauses
// anew. Without the zeroed counters, tick would go on waiting for results that never come.
void BlockIndex::resetOngoing()
{
    BlockIndex *index = instance();
    for (Block &block : index->m_blocks) {
        if (block.isUploadBlock() || block.isDownloadBlock())
            block.ongoing = false;
    }
    index->m_uploadsInFlight = index->m_downloadsInFlight = 0;
    index->m_uploadClock = index->m_downloadClock = index->now();
}

// Retries uploads ahead of the usual pause, but not within RetryNowMs of the last restart of the
// upload clock.
void BlockIndex::retryUploadsNow()
{
    BlockIndex *index = instance();
    if (index->now() - index->m_uploadClock < RetryNowMs)
        return;
    QList<QString> paths;
    for (const Block &block : qAsConst(index->m_blocks)) {
        if (block.isUploadBlock() || block.isCapacityBlock())
            paths << block.path;
    }
    if (!paths.isEmpty())
        index->retryUploads(paths);
}

// Sends the write-locked blocks without regard to the pause. Some may be forgotten on the way
// because their file is gone, hence the publish and the check for an empty map.
void BlockIndex::accountUnlocked()
{
    BlockIndex *index = instance();
    QList<QString> paths;
    for (const Block &block : qAsConst(index->m_blocks)) {
        if (block.type == BlockWriteLock)
            paths << block.path;
    }
    if (!paths.isEmpty()) {
        index->retryUploads(paths);
        index->publish();
        index->stopWhenEmpty("NOPE3");
    }
}

bool BlockIndex::hasBlocks()
{
    return !instance()->m_blocks.isEmpty();
}

bool BlockIndex::hasBlockFor(const QString &path)
{
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if (block.matches(path))
            return true;
    }
    return false;
}

int BlockIndex::blockTypeOf(const QString &path)
{
    const BlockIndex *index = instance();
    auto it = index->m_blocks.constFind(path);
    return it == index->m_blocks.constEnd() ? 0 : it->type;
}

bool BlockIndex::hasUploadBlockUnder(const QString &folder)
{
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if ((block.isUploadBlock() || block.isCapacityBlock()) && isSubPath(folder, block.path))
            return true;
    }
    return false;
}

bool BlockIndex::hasDownloadBlockUnder(const QString &folder)
{
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if (block.isDownloadBlock() && isSubPath(folder, block.path))
            return true;
    }
    return false;
}

bool BlockIndex::hasMissingRootBlocks()
{
    return missingRootBlockCount() > 0;
}

int BlockIndex::missingRootBlockCount()
{
    int count = 0;
    for (const Block &block : qAsConst(instance()->m_blocks)) {
        if (block.isMissingRootBlock())
            ++count;
    }
    return count;
}

void BlockIndex::refreshState()
{
    BlockIndex *index = instance();
    if (index->m_publishedEmpty)
        return;
    index->publish();
    if (!index->m_blocks.isEmpty() && index->m_timer && !index->m_timer->isActive())
        index->m_timer->start();
}

// Holds the refused root in m_rootBlock, outside the map and the database, so hasBlocks and
// missingRootBlockCount do not see it. The same detail again is ignored; a different one withdraws
// the old block before announcing the new.
void BlockIndex::syncRootRefused(const QString &root, const QString &detail)
{
    BlockIndex *index = instance();
    if (index->m_rootBlock.isValid() && index->m_rootBlock.detail == detail)
        return;
    if (index->m_rootBlock.isValid())
        emit index->removed(index->m_rootBlock);
    log.warn(QStringLiteral("Sync root refused: %1").arg(detail));
    Block block(BlockMissingDRoot, root, detail);
    block.id = SyncRootBlockId;
    block.valid = true;
    block.lastattempt = QDateTime::currentSecsSinceEpoch();
    index->m_rootBlock = block;
    emit index->added(block);
    index->publish();
}

// Uses s_instance directly, since without an index there is no refusal to lift.
void BlockIndex::syncRootFound()
{
    BlockIndex *index = s_instance;
    if (!index || !index->m_rootBlock.isValid())
        return;
    log.warn(QStringLiteral("Sync root is back: %1").arg(index->m_rootBlock.path));
    const Block block = index->m_rootBlock;
    // Cleared before the signals, so slots already see the root as accepted and tick works again.
    index->m_rootBlock = Block();
    emit index->removed(block);
    index->publish();
    emit index->SyncRootBack();
}

bool BlockIndex::isSyncRootRefused()
{
    return s_instance && s_instance->m_rootBlock.isValid();
}

} // namespace HSync
