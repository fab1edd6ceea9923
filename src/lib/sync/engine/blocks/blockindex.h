#pragma once

#include "db/block.h"
#include "syncmanagermessage.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

namespace HSync {

struct hsynccontext;
struct BlockState;

// The operations that failed and wait for a retry, one block per path, kept
// in hct_blockingevents across restarts. Every 30 s a tick clears delete
// blocks and, once the pause that grows with the attempts is over, hands
// the blocked uploads or downloads to the sync manager to run again. Every
// change publishes a new BlockState. One index per process, sync thread only.
//
// Blocks come from events and from stored rows; both are taken only when
// their path lies inside the session's roots, and a delete never acts on a
// path that resolves outside the local root.
//
//   (none) --instance/start--> held blocks, timer idle
//      timer idle --a block added / resume--> ticking --last block gone / stop--> timer idle
//      --destroyInstance--> (none)
class BlockIndex : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    static constexpr int TickMs = 30000;
    static constexpr qint64 RetryNowMs = 20000;
    static constexpr qint64 MaxPauseMs = 3600000;

    static BlockIndex *instance();
    static bool start(std::shared_ptr<hsynccontext> context);
    static void stop();
    static void resume();
    static void resetOngoing();
    static void retryUploadsNow();
    static void addBlock(Block block);
    static void uploadDone(const QString &path, bool success);
    static bool downloadDone(const QString &path, bool success);
    static bool hasBlocks();
    static bool hasBlockFor(const QString &path);
    static int blockTypeOf(const QString &path);
    static bool hasUploadBlockUnder(const QString &folder);
    static bool hasDownloadBlockUnder(const QString &folder);
    static bool hasMissingRootBlocks();
    static int missingRootBlockCount();
    static void refreshState();
    // The sync root is not the folder that was synced: one entry for the
    // tray and the problem list (never stored, never retried) until the
    // root check finds the folder again.
    static void syncRootRefused(const QString &root, const QString &detail);
    static void syncRootFound();
    static bool isSyncRootRefused();
    // The problem list's id of that entry.
    static constexpr qint64 SyncRootBlockId = -2;
    // The account may write again: write-locked uploads are retried at once.
    static void accountUnlocked();
    static void destroyInstance();

    // For the block matcher, which rewrites and drops held blocks by path.
    QList<Block> heldBlocks() const { return m_blocks.values(); }
    // Drops the block held under the path with its row; false when none.
    bool dropBlock(const QString &path);
    // Into and out of the index only, for a matcher that keeps the rows in step.
    void putHeld(const Block &block);
    void takeHeld(const QString &path);
    // A held upload block changed: the upload retries wait as after an addition.
    void restartUploadClock();

    bool timerActive() const { return m_timer && m_timer->isActive(); }
    void setClock(Clock clock);

signals:
    // The paths and requests to run again; the sync manager makes the events.
    void TryBlockedUpload(QStringList paths);
    void TryBlockedDownload(QVector<SyncManagerMessage::SyncFile> files);
    void StateChanged(std::shared_ptr<HSync::BlockState> state);
    // After a refusal, the root check found the synced folder again.
    void SyncRootBack();
    void added(HSync::Block b);
    void removed(HSync::Block b);

public slots:
    void tick();

private:
    explicit BlockIndex(std::shared_ptr<hsynccontext> context);
    ~BlockIndex() override;

    bool load();
    bool insideRoots(const Block &block) const;
    bool safeToDelete(const QString &path) const;
    void add(Block block);
    bool covered(const Block &block);
    bool clearBlock(Block &block);
    void forget(const QString &path, const char *failure);
    void writeBack(const Block &block);
    void retryUploads(QList<QString> paths);
    void retryDownloads(const QList<QString> &paths);
    void refreshDownload(const QString &remotePath);
    void publish();
    void stopWhenEmpty(const char *trace);
    qint64 now() const;

    std::shared_ptr<hsynccontext> m_context;
    QTimer *m_timer = nullptr;
    QHash<QString, Block> m_blocks;
    Clock m_clock;
    qint64 m_uploadClock = 0;
    qint64 m_downloadClock = 0;
    int m_uploadsInFlight = 0;
    int m_downloadsInFlight = 0;
    bool m_started = false;
    bool m_publishedEmpty = true;
    Block m_rootBlock;
};

} // namespace HSync
