/*
 * Checks the order in which ScanTaskQueue hands out tasks and which ones it merges or drops. Tests
 * add tasks and call next until it returns null, all without timers or a running scan manager. The
 * folders are real because the queue discards scans of folders that do not exist, so each test
 * starts with a fresh tree.
 */
#include "scan/scantaskqueue.h"
#include "temptree.h"

#include <QDir>
#include <QtTest>

namespace {

using TaskPtr = ScanTaskQueue::TaskPtr;

// Defaults to a task that is not urgent, for mountpoint 1. Tests that need two tasks on one path
// to stay apart must pass different mountpoints.
TaskPtr task(ScanTask::Kind kind, const QString &path, int mountpoint = 1, bool urgent = false)
{
    auto t = std::make_unique<ScanTask>();
    t->kind = kind;
    t->path = path;
    t->mountpoint = mountpoint;
    t->urgent = urgent;
    t->scanType = kind == ScanTask::FolderScan ? 3 : 1;
    return t;
}

// Hands out everything, as "kind:path" with the tree's root cut off.
QStringList drain(ScanTaskQueue &queue, const QString &root)
{
    // Runs until next returns null, so the queue is empty afterwards and can be filled again in
    // the same test. In the strings, 1 is a TreeScan and 2 a FolderScan.
    QStringList order;
    while (TaskPtr t = queue.next())
        order << QStringLiteral("%1:%2").arg(int(t->kind)).arg(t->path.mid(root.size()));
    return order;
}

} // namespace

class tst_ScanTaskQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void urgentFirst();
    void treeScanEverySixthTask();
    void coveredTreeScans_data();
    void coveredTreeScans();
    void duplicatesMergeToLatest();
    void vanishedFoldersAreDropped();

private:
    std::unique_ptr<TempTree> m_tree;
    QString m_root;
};

// "Photos 2" and "Photos2" are siblings that share the start of their name with "Photos", for the
// coverage rows. A scan path missing from this list would be dropped and make a test fail for the
// wrong reason.
void tst_ScanTaskQueue::init()
{
    m_tree = std::make_unique<TempTree>();
    QVERIFY(m_tree->isValid());
    m_root = m_tree->root();
    for (const char *folder : { "data/Photos/2019", "data/Photos 2", "data/Photos2", "data/Music", "a", "b",
             "c", "d", "e", "f", "g" })
        m_tree->mkdir(QLatin1String(folder));
}

void tst_ScanTaskQueue::urgentFirst()
{
    ScanTaskQueue queue;
    // Each task has its own path and mountpoint, so none can be merged. The paths do not exist on
    // disk, which does not stop watch tasks from being handed out.
    for (int i = 0; i < 5; ++i)
        queue.add(task(ScanTask::StartWatch, m_root + QStringLiteral("/u%1").arg(i), i + 1, true));
    queue.add(task(ScanTask::TreeScan, m_root + QStringLiteral("/data"), 1));
    QStringList order;
    for (int i = 0; i < 5; ++i)
        order << queue.next()->path;
    // Queued after five urgent tasks ran: still ahead of the waiting tree scan.
    queue.add(task(ScanTask::Exclude, m_root + QStringLiteral("/late"), 9, true));
    // This is the sixth task handed out, the place where a tree scan would get its turn among
    // folder scans. Urgent tasks do not give way to that turn.
    QCOMPARE(queue.next()->path, m_root + QStringLiteral("/late"));
    QCOMPARE(queue.next()->kind, ScanTask::TreeScan);
    QVERIFY(!queue.next());
    QCOMPARE(order.size(), 5);
}

void tst_ScanTaskQueue::treeScanEverySixthTask()
{
    ScanTaskQueue queue;
    // Added before all folder scans, so its late place in the result comes from the turn rule and
    // not from the order of adding.
    queue.add(task(ScanTask::TreeScan, m_root + QStringLiteral("/data"), 2));
    const QStringList folders { "a", "b", "c", "d", "e", "f", "g" };
    for (const QString &folder : folders)
        queue.add(task(ScanTask::FolderScan, m_root + QLatin1Char('/') + folder, 1));
    // The tree scan had the last turn at the start; five folder scans later it goes again.
    QStringList kinds;
    for (int i = 0; i < 8; ++i)
        kinds << QString::number(int(queue.next()->kind));
    // Seven folder scans and one tree scan: five folder scans, then the tree scan, then the
    // remaining two. With no tree scan left, folder scans simply continue.
    QCOMPARE(kinds, QStringList({ "2", "2", "2", "2", "2", "1", "2", "2" }));
}

// Each row lists tree scans of one mountpoint and what is left once scans inside another queued
// folder are dropped. In the space row, plain sorting gives Photos, Photos 2, Photos/2019, so
// comparing a path only with the one before it would miss that Photos covers 2019.
void tst_ScanTaskQueue::coveredTreeScans_data()
{
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("child covered") << QStringList { "/data/Photos", "/data/Photos/2019" }
                                   << QStringList { "1:/data/Photos" };
    QTest::newRow("name prefix is no child") << QStringList { "/data/Photos", "/data/Photos2" }
                                             << QStringList { "1:/data/Photos", "1:/data/Photos2" };
    // " " sorts between the folder and its children in plain string order.
    QTest::newRow("sibling sorting between") << QStringList { "/data/Photos 2", "/data/Photos/2019",
        "/data/Photos" } << QStringList { "1:/data/Photos", "1:/data/Photos 2" };
    // The covering folder is added last here, so coverage must also remove scans that were queued
    // earlier.
    QTest::newRow("all under the root")
        << QStringList { "/data/Music", "/data/Photos", "/data" } << QStringList { "1:/data" };
}

void tst_ScanTaskQueue::coveredTreeScans()
{
    QFETCH(QStringList, queued);
    QFETCH(QStringList, expected);
    ScanTaskQueue queue;
    for (const QString &path : queued)
        queue.add(task(ScanTask::TreeScan, m_root + path, 1));
    // Order is compared too: the remaining scans come out sorted by path, not in the order they
    // were added.
    QCOMPARE(drain(queue, m_root), expected);

    // Another backup folder's scan of a covered path is its own.
    queue.add(task(ScanTask::TreeScan, m_root + QStringLiteral("/data"), 1));
    queue.add(task(ScanTask::TreeScan, m_root + QStringLiteral("/data/Photos"), 2));
    QCOMPARE(drain(queue, m_root).size(), 2);
}

void tst_ScanTaskQueue::duplicatesMergeToLatest()
{
    ScanTaskQueue queue;
    auto forced = task(ScanTask::FolderScan, m_root + QStringLiteral("/a"), 1);
    forced->forceCompare = true;
    queue.add(std::move(forced));
    queue.add(task(ScanTask::FolderScan, m_root + QStringLiteral("/a"), 1));
    queue.add(task(ScanTask::FolderScan, m_root + QStringLiteral("/a"), 2));
    // Merging has not happened yet: add only collects, so all three count. The first call to next
    // sorts them in and leaves two, one for each mountpoint.
    QCOMPARE(queue.incomingCount(), 3);
    TaskPtr first = queue.next();
    TaskPtr second = queue.next();
    QVERIFY(first && second);
    QVERIFY(!queue.next());
    // Picks the task by mountpoint because the test does not fix which of the two comes out first.
    const ScanTask &ofOne = first->mountpoint == 1 ? *first : *second;
    // The forced comparison an earlier request asked for is not lost by the merge.
    QVERIFY(ofOne.forceCompare);
    QCOMPARE(queue.incomingCount(), 0);
}

void tst_ScanTaskQueue::vanishedFoldersAreDropped()
{
    ScanTaskQueue queue;
    queue.add(task(ScanTask::TreeScan, m_root + QStringLiteral("/gone"), 1));
    queue.add(task(ScanTask::FolderScan, m_root + QStringLiteral("/b"), 1));
    queue.add(task(ScanTask::TreeScan, m_root + QStringLiteral("/c"), 1));
    queue.add(task(ScanTask::StopWatch, m_root + QStringLiteral("/gone"), 1));
    // Comes out first although it was added last and is not marked urgent. Its folder is missing
    // as well, but only scans are dropped for that, since a watch on a vanished folder still has
    // to be stopped.
    QCOMPARE(queue.next()->kind, ScanTask::StopWatch);
    // Vanishes after it was sorted in.
    QVERIFY(QDir(m_root + QStringLiteral("/b")).removeRecursively());
    // The call to next above has already sorted in the scan of b, so existence must be checked
    // again when a task is handed out. Only c is left, as "gone" was never there.
    QCOMPARE(drain(queue, m_root), QStringList({ "1:/c" }));
    QVERIFY(queue.isEmpty());
}

QTEST_MAIN(tst_ScanTaskQueue)
#include "tst_scantaskqueue.moc"
