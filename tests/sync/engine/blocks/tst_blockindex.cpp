/*
 * Checks how the block index stores, retries, refuses and drops blocks, and what it signals on the
 * way. Each test gets a fresh session with its own database, starts the index on it and replaces
 * the clock by m_now, so pauses pass without waiting. The usual path is addBlock(), moving m_now,
 * tick(), then counting the signals caught by spies and the rows left in the database. Rows that
 * should be found at start must be stored before startIndex(), and spies must exist before the
 * step they watch.
 */
#include "blocks/blockerror.h"
#include "blocks/blockindex.h"
#include "blocks/blockstate.h"
#include "sessionfixture.h"

#include <QSignalSpy>
#include <QtTest>

using HSync::Block;
using HSync::BlockIndex;

// Needed before the type can be registered in initTestCase() and carried in a QVariant.
Q_DECLARE_METATYPE(QVector<SyncManagerMessage::SyncFile>)

class TestBlockIndex : public QObject
{
    Q_OBJECT

    std::unique_ptr<SessionFixture> s;
    // Milliseconds. Not reset between tests, which all share this object, so tests only move it
    // forward from where it stands.
    qint64 m_now = 1000000;

    // The clock is set after start(), so loading the stored rows does not yet use m_now. Null when
    // the index could not start.
    BlockIndex *startIndex()
    {
        if (!BlockIndex::start(s->context))
            return nullptr;
        BlockIndex::instance()->setClock([this] { return m_now; });
        return BlockIndex::instance();
    }
    // Writes straight to the database, past the checks of addBlock(), as if an earlier run had
    // left the row. A failed QVERIFY leaves only this helper; the calling test goes on, though
    // marked as failed.
    void storeRow(int type, const QString &path, int attempts)
    {
        Block block(type, path);
        block.attempts = attempts;
        QVERIFY(s->context->database->insertBlock(block));
    }
    // Reads the database rather than the index, so tests can tell that a block was really stored
    // or removed.
    QList<Block> rows()
    {
        QList<Block> blocks;
        s->context->database->getBlocks(blocks);
        return blocks;
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy keeps arguments as QVariants and needs these types registered before a signal
        // carrying them is spied on.
        qRegisterMetaType<QVector<SyncManagerMessage::SyncFile>>();
        qRegisterMetaType<std::shared_ptr<HSync::BlockState>>();
        qRegisterMetaType<Block>();
    }
    void init()
    {
        s = std::make_unique<SessionFixture>();
        QVERIFY(s->loaded && s->rooted);
    }
    void cleanup()
    {
        // The index was started on the fixture's context, so it goes before the fixture does.
        // Without this the single instance would carry its blocks into the next test.
        BlockIndex::destroyInstance();
        s.reset();
    }

    void pauseGrowsWithTheAttempts_data()
    {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<qint64>("pauseMs");
        // With the new upload block's 0 attempts: (1 + 2 + 4 + 0) / 4 = 1 minute.
        QTest::newRow("average of one") << QList<int> { 1, 2, 4 } << qint64(60000);
        // (3 + 3 + 6 + 0) / 4 = 3 minutes, the new upload block counting as the fourth.
        QTest::newRow("average of three") << QList<int> { 3, 3, 6 } << qint64(180000);
        // (200 + 0) / 2 = 100 minutes, cut to 60.
        QTest::newRow("at most an hour") << QList<int> { 200 } << qint64(3600000);
    }
    void pauseGrowsWithTheAttempts()
    {
        QFETCH(QList<int>, stored);
        QFETCH(qint64, pauseMs);
        // Write locks serve here because they survive the start, while stored uploads are dropped
        // (see storedRowsAfterARestart). They raise the average but are not offered for upload
        // themselves.
        for (int i = 0; i < stored.size(); ++i)
            storeRow(HSync::BlockWriteLock, s->local(QStringLiteral("locked%1").arg(i)), stored.at(i));
        BlockIndex *index = startIndex();
        QVERIFY(index);
        // The file must exist, since a blocked upload whose file has gone is not retried.
        QVERIFY(s->write(QStringLiteral("up.txt")));
        BlockIndex::addBlock(Block(HSync::BlockedUploadFile, s->local(QStringLiteral("up.txt"))));
        QSignalSpy uploads(index, &BlockIndex::TryBlockedUpload);
        // Exactly at the end of the pause nothing happens yet; 2 ms later the retry comes. For the
        // first row that is 60000 ms and 60002 ms after the block was added.
        m_now += pauseMs;
        index->tick();
        QCOMPARE(uploads.count(), 0);
        m_now += 2;
        index->tick();
        QCOMPARE(uploads.count(), 1);
        // The signal carries a list of paths; the write locked ones are not in it.
        QCOMPARE(uploads.at(0).at(0).toStringList(), QStringList { s->local(QStringLiteral("up.txt")) });
        QVERIFY(
            HSync::BlockIndex::blockTypeOf(s->local(QStringLiteral("up.txt"))) == HSync::BlockedUploadFile);
    }

    void uploadsGoFirst()
    {
        BlockIndex *index = startIndex();
        QVERIFY(s->write(QStringLiteral("u.txt")));
        BlockIndex::addBlock(Block(HSync::BlockedUploadFile, s->local(QStringLiteral("u.txt"))));
        BlockIndex::addBlock(Block(HSync::BlockedDownload, s->remote(QStringLiteral("d.txt"))));
        QCOMPARE(rows().size(), 2);
        QSignalSpy uploads(index, &BlockIndex::TryBlockedUpload);
        QSignalSpy downloads(index, &BlockIndex::TryBlockedDownload);
        // Both blocks have 0 attempts, so the average and the pause are 0 and one millisecond is
        // enough. This tick goes to the upload alone.
        m_now += 1;
        index->tick();
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(downloads.count(), 0);
        // The next tick reaches the download. The upload has not been reported done, and it is not
        // offered a second time.
        m_now += 1;
        index->tick();
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(downloads.count(), 1);
        // The upload came through: its block and row go.
        QSignalSpy removed(index, &BlockIndex::removed);
        // true reports success, which removes the block, its row and signals removed once.
        BlockIndex::uploadDone(s->local(QStringLiteral("u.txt")), true);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(rows().size(), 1);
        QVERIFY(BlockIndex::downloadDone(s->remote(QStringLiteral("d.txt")), true));
        QVERIFY(!BlockIndex::hasBlocks());
        QVERIFY(rows().isEmpty());
        // With no blocks left there is nothing to retry, so the timer must have stopped.
        QVERIFY(!index->timerActive());
    }

    void duplicatesAndDoneDeletes()
    {
        BlockIndex *index = startIndex();
        QSignalSpy added(index, &BlockIndex::added);
        QVERIFY(s->write(QStringLiteral("a.txt")));
        const QString a = s->local(QStringLiteral("a.txt"));
        BlockIndex::addBlock(Block(HSync::BlockedUploadFile, a));
        // Same type and path as the block before: no second signal, and later still a single row.
        BlockIndex::addBlock(Block(HSync::BlockedUploadFile, a));
        QCOMPARE(added.count(), 1);
        // A delete whose path is gone is done at once: no row, no signal.
        BlockIndex::addBlock(Block(HSync::BlockedDeleteFile, s->local(QStringLiteral("gone.txt"))));
        QCOMPARE(added.count(), 1);
        QCOMPARE(rows().size(), 1);
        // A delete that can be done is done, inside the root.
        QVERIFY(s->write(QStringLiteral("old.txt")));
        BlockIndex::addBlock(Block(HSync::BlockedDeleteFile, s->local(QStringLiteral("old.txt"))));
        // The file is deleted within addBlock() itself, without a tick, so no block is needed and
        // added stays at 1.
        QVERIFY(!QFileInfo::exists(s->local(QStringLiteral("old.txt"))));
        QCOMPARE(added.count(), 1);
    }

    void pathsOutsideTheRootsAreRefused_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::newRow("delete outside") << int(HSync::BlockedDeleteFile) << "../outside.txt";
        // An empty path stands for the sync root itself, which must never be deleted as a blocked
        // folder.
        QTest::newRow("delete of the root") << int(HSync::BlockedDeleteFolder) << "";
        // Starts inside the root but leaves it once resolved: sub/.. is the root, and the next ..
        // is its parent. A plain prefix check would let it pass.
        QTest::newRow("dot dot inside") << int(HSync::BlockedDeleteFolder) << "sub/../../outside.txt";
        QTest::newRow("upload outside") << int(HSync::BlockedUploadFile) << "../outside.txt";
        QTest::newRow("download outside") << int(HSync::BlockedDownload) << "/u/Harvo/Sync2/x";
        // Refused for another reason than the rest: x.txt exists, so it cannot be a missing root.
        QTest::newRow("missing root that is there") << int(HSync::BlockMissingURoot) << "x.txt";
    }
    void pathsOutsideTheRootsAreRefused()
    {
        QFETCH(int, type);
        QFETCH(QString, path);
        BlockIndex *index = startIndex();
        // The folder has to exist so that "sub/../../outside.txt" can be followed on disk.
        QVERIFY(QDir().mkpath(s->local(QStringLiteral("sub"))));
        QFile outside(s->base() + QStringLiteral("/outside.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        QVERIFY(s->write(QStringLiteral("x.txt")));
        QSignalSpy added(index, &BlockIndex::added);
        // A path with a leading slash is taken as it stands, an empty one becomes the root, and
        // others are joined to the root with their dots left in. "../outside.txt" thus becomes the
        // root followed by /../outside.txt.
        const QString full = path.startsWith(QLatin1Char('/')) ? path
            : path.isEmpty()                                   ? s->root()
                                                               : s->root() + QLatin1Char('/') + path;
        BlockIndex::addBlock(Block(type, full));
        QCOMPARE(added.count(), 0);
        QVERIFY(!BlockIndex::hasBlocks());
        // Refusing must also mean not acting: the outside file and the root are still there, not
        // merely absent from the blocks.
        QVERIFY(outside.exists());
        QVERIFY(QFileInfo(s->root()).isDir());
    }

    void storedRowsAfterARestart()
    {
        // A real file, so that a delete wrongly carried out would show.
        QFile outside(s->base() + QStringLiteral("/outside.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        QVERIFY(s->write(QStringLiteral("del.txt")));
        storeRow(HSync::BlockedUploadFile, s->local(QStringLiteral("u.txt")), 1);
        storeRow(HSync::BlockedUploadCapacity, s->local(QStringLiteral("c.txt")), 1);
        storeRow(HSync::BlockedDownload, s->remote(QStringLiteral("d.txt")), 1);
        storeRow(HSync::BlockMissingDRoot, s->local(QStringLiteral("m.txt")), 1);
        storeRow(HSync::BlockedDeleteFile, s->local(QStringLiteral("del.txt")), 1);
        storeRow(HSync::BlockWriteLock, s->local(QStringLiteral("w.txt")), 1);
        // A tampered row aiming outside the sync root.
        storeRow(HSync::BlockedDeleteFile, s->base() + QStringLiteral("/outside.txt"), 1);
        storeRow(HSync::BlockedDeleteFolder, s->root() + QStringLiteral("/../"), 1);

        // Fetched before the start, because the signals under test are sent while start() loads
        // the rows.
        BlockIndex *index = BlockIndex::instance();
        QSignalSpy removed(index, &BlockIndex::removed);
        QSignalSpy state(index, &BlockIndex::StateChanged);
        QVERIFY(startIndex());
        // Of eight rows, six go: the upload, the capacity block, the download, the missing root
        // and the two deletes that aim outside. The delete of del.txt and the write lock stay.
        QCOMPARE(removed.count(), 6);
        QCOMPARE(BlockIndex::blockTypeOf(s->local(QStringLiteral("del.txt"))), int(HSync::BlockedDeleteFile));
        QCOMPARE(BlockIndex::blockTypeOf(s->local(QStringLiteral("w.txt"))), int(HSync::BlockWriteLock));
        QCOMPARE(rows().size(), 2);
        // Six removals, yet one summary: the state is told once for the whole load.
        QCOMPARE(state.count(), 1);
        const auto summary = state.at(0).at(0).value<std::shared_ptr<HSync::BlockState>>();
        QCOMPARE(summary->deleteFiles, 1);
        QCOMPARE(summary->writeLocked, 1);
        QVERIFY(!summary->isEmpty());

        // The kept delete is carried out now, not at start. The write lock stays, as a tick does
        // not lift it.
        index->tick();
        QVERIFY(!QFileInfo::exists(s->local(QStringLiteral("del.txt"))));
        QVERIFY(outside.exists());
        QVERIFY(QFileInfo(s->root()).isDir());
        QCOMPARE(BlockIndex::blockTypeOf(s->local(QStringLiteral("w.txt"))), int(HSync::BlockWriteLock));
    }

    void writeLockedUploadsAreLiftedOnUnlock()
    {
        BlockIndex *index = startIndex();
        QVERIFY(s->write(QStringLiteral("w.txt")));
        const QString w = s->local(QStringLiteral("w.txt"));
        QSignalSpy state(index, &BlockIndex::StateChanged);
        BlockIndex::addBlock(Block(HSync::BlockWriteLock, w));
        QCOMPARE(state.last().at(0).value<std::shared_ptr<HSync::BlockState>>()->writeLocked, 1);
        // Ten minutes is far beyond the pause of a new block, so only the lock can be what holds
        // the upload.
        m_now += 10 * 60000;
        QSignalSpy uploads(index, &BlockIndex::TryBlockedUpload);
        index->tick();
        QCOMPARE(uploads.count(), 0); // held while the account is locked
        BlockIndex::accountUnlocked();
        // The unlock itself offers the file: neither the clock nor a tick was needed in between.
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(uploads.at(0).at(0).toStringList(), QStringList { w });
        BlockIndex::uploadDone(w, true);
        QVERIFY(!BlockIndex::hasBlocks());
        // The last summary must be empty too, so that whoever shows the state learns that the lock
        // has gone.
        QVERIFY(state.last().at(0).value<std::shared_ptr<HSync::BlockState>>()->isEmpty());
        QVERIFY(rows().isEmpty());
    }

    void vanishedUploadsAndRetryNow()
    {
        BlockIndex *index = startIndex();
        QVERIFY(s->write(QStringLiteral("keep.txt")));
        QVERIFY(s->write(QStringLiteral("lost.txt")));
        BlockIndex::addBlock(Block(HSync::BlockedUploadFile, s->local(QStringLiteral("keep.txt"))));
        BlockIndex::addBlock(Block(HSync::BlockedUploadFile, s->local(QStringLiteral("lost.txt"))));
        // Removed after its block was added, so the index can notice the loss only when it comes
        // to retry.
        QVERIFY(QFile::remove(s->local(QStringLiteral("lost.txt"))));
        QSignalSpy uploads(index, &BlockIndex::TryBlockedUpload);
        // One millisecond short of RetryNowMs the request does nothing; at exactly RetryNowMs it
        // goes through. Unlike the pause of tick(), the limit itself is enough here.
        m_now += BlockIndex::RetryNowMs - 1;
        BlockIndex::retryUploadsNow();
        QCOMPARE(uploads.count(), 0);
        m_now += 1;
        BlockIndex::retryUploadsNow();
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(uploads.at(0).at(0).toStringList(), QStringList { s->local(QStringLiteral("keep.txt")) });
        // The block of the lost file has gone from the database too; keep.txt stays until its
        // upload is reported done.
        QCOMPARE(rows().size(), 1);
    }

    void summaryAndBlockErrors()
    {
        BlockIndex *index = startIndex();
        QSignalSpy state(index, &BlockIndex::StateChanged);
        QSignalSpy added(index, &BlockIndex::added);
        BlockIndex::addBlock(Block(HSync::BlockedDownload404, s->remote(QStringLiteral("a"))));
        BlockIndex::addBlock(Block(HSync::BlockNoSpaceOnDevice, s->remote(QStringLiteral("b"))));
        const auto summary = state.last().at(0).value<std::shared_ptr<HSync::BlockState>>();
        // Two different types share this one counter: 1 for the 404 and 1 for the full device.
        QCOMPARE(summary->failedDownloads, 2);
        // The other counters add up to 0, so a failed download is not also counted as a waiting
        // one.
        QCOMPARE(summary->downloads + summary->uploads + summary->deleteFiles + summary->deleteFolders
                + summary->capacity + summary->missingRoots + summary->writeLocked,
            0);
        QVERIFY(!summary->isEmpty());
        QCOMPARE(added.count(), 2);
        const Block first = added.at(0).at(0).value<Block>();
        const auto one = transforms::make_blockerror(first);
        const auto two = transforms::make_blockerror(added.at(1).at(0).value<Block>());
        // Errors have their own running number, rising by one with each made, while blockId leads
        // back to the block in the index.
        QCOMPARE(two->id, one->id + 1);
        QCOMPARE(one->type, int(HSync::BlockedDownload404));
        QCOMPARE(one->path, s->remote(QStringLiteral("a")));
        QCOMPARE(qint64(one->blockId), first.id);
    }

    // A root that is not the synced folder is told once and holds every
    // retry, which would act on the wrong folder; its return lets them go.
    void refusedSyncRootIsToldAndHoldsRetries()
    {
        BlockIndex *index = startIndex();
        QVERIFY(s->write(QStringLiteral("up.txt")));
        BlockIndex::addBlock(Block(HSync::BlockedUploadFile, s->local(QStringLiteral("up.txt"))));
        QSignalSpy state(index, &BlockIndex::StateChanged);
        QSignalSpy added(index, &BlockIndex::added);
        QSignalSpy removed(index, &BlockIndex::removed);
        QSignalSpy uploads(index, &BlockIndex::TryBlockedUpload);
        QSignalSpy back(index, &BlockIndex::SyncRootBack);

        BlockIndex::syncRootRefused(s->root(), QStringLiteral("why"));
        // The same refusal again must not be signalled again, hence the single added below.
        BlockIndex::syncRootRefused(s->root(), QStringLiteral("why"));
        QVERIFY(BlockIndex::isSyncRootRefused());
        QCOMPARE(added.count(), 1);
        const Block told = added.at(0).at(0).value<Block>();
        // A fixed id marks this block, as it has no row to take one from. The same id comes back
        // in removed, so the two can be matched.
        QCOMPARE(told.id, BlockIndex::SyncRootBlockId);
        QCOMPARE(told.path, s->root());
        QCOMPARE(told.detail, QStringLiteral("why"));
        QVERIFY(state.last().at(0).value<std::shared_ptr<HSync::BlockState>>()->syncRootMissing);
        // Neither stored nor counted among the blocks.
        QCOMPARE(rows().size(), 1);
        // Longer than the longest possible pause, so the silence that follows can only come from
        // the refusal.
        m_now += BlockIndex::MaxPauseMs + 1;
        index->tick();
        QCOMPARE(uploads.count(), 0);

        BlockIndex::syncRootFound();
        QVERIFY(!BlockIndex::isSyncRootRefused());
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).value<Block>().id, BlockIndex::SyncRootBlockId);
        QCOMPARE(back.count(), 1);
        const auto summary = state.last().at(0).value<std::shared_ptr<HSync::BlockState>>();
        QVERIFY(!summary->syncRootMissing);
        // The waiting upload was held, not dropped, and is still counted.
        QCOMPARE(summary->uploads, 1);
        // The clock has not moved since the held tick: that pause was over already, so the upload
        // goes at once.
        index->tick();
        QCOMPARE(uploads.count(), 1);
        // With no refusal standing, a second call signals nothing.
        BlockIndex::syncRootFound();
        QCOMPARE(back.count(), 1);
    }

    void blockTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("ongoing");
        QTest::addColumn<QString>("text");
        // All rows run with 2 attempts; the text for a delete shows no number.
        QTest::newRow("delete never tried")
            << int(HSync::BlockedDeleteFile) << false << "Delete file /p - Not attempted yet";
        // While ongoing, the number names the current attempt; otherwise, as in the next row, it
        // counts those made.
        QTest::newRow("upload ongoing")
            << int(HSync::BlockedUploadFile) << true << "Upload file /p - Attempt 2 ongoing";
        QTest::newRow("no space") << int(HSync::BlockNoSpaceOnDevice) << false
                                  << "Download space fail /p - Attempted 2 times";
        // A write lock has no wording of its own and gets the fallback, without path or attempts.
        QTest::newRow("write lock") << int(HSync::BlockWriteLock) << false << "NO BLOCK?";
    }
    void blockTexts()
    {
        QFETCH(int, type);
        QFETCH(bool, ongoing);
        QFETCH(QString, text);
        Block block(type, QStringLiteral("/p"));
        block.attempts = 2;
        block.ongoing = ongoing;
        QCOMPARE(block.toString(), text);
    }
};

// Runs with a QCoreApplication and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestBlockIndex)
#include "tst_blockindex.moc"
