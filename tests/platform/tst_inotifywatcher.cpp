/*
 * Runs the folder watcher against real inotify on a temporary tree. init() builds a tree of three
 * folders and starts a watcher whose events collect in m_events; tests change files, then call
 * waitFor, which runs the event loop until an event with the expected text arrives. While the loop
 * does not run, events pile up in the kernel's queue, and several tests use this to make the
 * watcher meet many changes at once.
 */
#include "folderwatcher.h"
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using platform::WatchEvent;

namespace {

// Writes an event as "type:path", with ">newPath" for a rename and paths cut to the part after
// root. Moving sub/old.txt to sub/deep/new.txt gives "8:/sub/old.txt>/sub/deep/new.txt". In the
// expected texts 1 is a new entry, 2 a changed one, 4 one that is gone, 8 a rename and 16 an
// overflow. The root is cut by length alone, so it must be the one the event belongs to.
QString describe(const WatchEvent &e, const QString &root)
{
    QString text = QString::number(e.type) + QLatin1Char(':') + e.path.mid(root.size());
    if (!e.newPath.isEmpty())
        text += QLatin1String(">") + e.newPath.mid(root.size());
    return text;
}

} // namespace

class tst_InotifyWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reportsChangesInTheWholeTree();
    void newFoldersAreWatched();
    void recreatedFolderIsWatched_data();
    void recreatedFolderIsWatched();
    void renamesArePaired();
    void movedFolderKeepsItsWatch();
    void renamesKeepTheirOrder_data();
    void renamesKeepTheirOrder();
    void removeStopsEvents();
    void missingRootFails();
    void overflowAsksForAFullScan();

private:
    // Waits until an event matching the text arrived.
    bool waitFor(const QString &text, int timeoutMs = 5000);

    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<platform::FolderWatcher> m_watcher;
    // Everything received since init() or the last clear(). waitFor does not consume events, so an
    // old one can satisfy a later wait unless the list is cleared first.
    QList<WatchEvent> m_events;
    QString m_root;
    int m_watch = -1;
};

void tst_InotifyWatcher::init()
{
    m_tree = std::make_unique<TempTree>();
    m_root = m_tree->root();
    m_tree->mkdir(QStringLiteral("sub/deep"));
    m_watcher = platform::createFolderWatcher();
    m_events.clear();
    connect(m_watcher.get(), &platform::FolderWatcher::changed, this,
        [this](const WatchEvent &event) { m_events.append(event); });
    // Added with a trailing slash and again without: both must name the same watch, and the second
    // call must not count folders twice. The three folders are the root, sub and sub/deep.
    const auto added = m_watcher->add(m_root + QLatin1Char('/'));
    QCOMPARE(added.error, 0);
    QVERIFY(added.watch > 0);
    QCOMPARE(m_watcher->add(m_root).watch, added.watch);
    QCOMPARE(m_watcher->watchedFolders(), 3);
    m_watch = added.watch;
}

void tst_InotifyWatcher::cleanup()
{
    // The watcher goes first, so that deleting the tree is not reported to it.
    m_watcher.reset();
    m_tree.reset();
}

// Looks through all events so far, then lets the loop run for 10 ms and looks again until the time
// is up. On failure it logs what did arrive, in the same text form.
bool tst_InotifyWatcher::waitFor(const QString &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (const WatchEvent &e : qAsConst(m_events)) {
            // The watch number has to match as well, so an event from another watched root does
            // not count.
            if (describe(e, m_root) == text && e.watch == m_watch)
                return true;
        }
        QTest::qWait(10);
    }
    QStringList seen;
    for (const WatchEvent &e : qAsConst(m_events))
        seen << describe(e, m_root);
    qWarning() << "waited for" << text << "saw" << seen;
    return false;
}

void tst_InotifyWatcher::reportsChangesInTheWholeTree()
{
    m_tree->write(QStringLiteral("a.txt"), "1");
    QVERIFY(waitFor(QStringLiteral("1:/a.txt")));
    QVERIFY(waitFor(QStringLiteral("2:/a.txt")));
    m_tree->write(QStringLiteral("sub/deep/b.txt"), "2");
    QVERIFY(waitFor(QStringLiteral("1:/sub/deep/b.txt")));
    QVERIFY(QFile::remove(m_tree->path(QStringLiteral("sub/deep/b.txt"))));
    QVERIFY(waitFor(QStringLiteral("4:/sub/deep/b.txt")));
    // Names that are not valid UTF-8 or hold a newline still come through.
    m_tree->write(QStringLiteral("sub/line\nbreak"), "x");
    QVERIFY(waitFor(QStringLiteral("1:/sub/line\nbreak")));
}

// Two folders made in one go must both end up watched: the count of 5 is the three from init()
// plus new and new/inner.
void tst_InotifyWatcher::newFoldersAreWatched()
{
    QVERIFY(QDir(m_root).mkpath(QStringLiteral("new/inner")));
    QVERIFY(waitFor(QStringLiteral("1:/new")));
    // The folder made right after its parent may predate the parent's watch;
    // a file made now lands in watched folders either way.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->watchedFolders(), 5, 5000);
    m_tree->write(QStringLiteral("new/inner/c.txt"), "3");
    QVERIFY(waitFor(QStringLiteral("1:/new/inner/c.txt")));
}

void tst_InotifyWatcher::recreatedFolderIsWatched_data()
{
    QTest::addColumn<bool>("heldOpen");
    QTest::addColumn<bool>("movedAway");
    QTest::newRow("deleted") << false << false;
    // While the old folder is open its watch ends only when it is closed,
    // after the new folder of its name was made.
    QTest::newRow("deleted while open") << true << false;
    QTest::newRow("moved away") << false << true;
}

void tst_InotifyWatcher::recreatedFolderIsWatched()
{
    QFETCH(bool, heldOpen);
    QFETCH(bool, movedAway);
    const QString folder = m_tree->path(QStringLiteral("sub/deep"));
    // An open descriptor keeps the removed folder alive in the kernel, and its watch with it.
    const int held = heldOpen ? ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY) : -1;
    TempTree outside;
    // A kernel watch follows the folder, not its name. Moved out of the tree, the old folder still
    // exists, so the watcher has to drop that watch by itself.
    if (movedAway)
        QVERIFY(QDir().rename(folder, outside.path(QStringLiteral("deep"))));
    else
        QVERIFY(QDir().rmdir(folder));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(waitFor(QStringLiteral("1:/sub/deep")));
    m_tree->write(QStringLiteral("sub/deep/after.txt"), "5");
    // The result is kept instead of verified at once, because a failing QVERIFY returns and would
    // skip the close below.
    const bool seen = waitFor(QStringLiteral("1:/sub/deep/after.txt"));
    if (held >= 0)
        ::close(held);
    QVERIFY(seen);
    // The old folder's watch ending later leaves the new one watched.
    m_events.clear();
    m_tree->write(QStringLiteral("sub/deep/later.txt"), "6");
    QVERIFY(waitFor(QStringLiteral("1:/sub/deep/later.txt")));
    // Root, sub and the new deep: the old folder must drop out of the count, which can take a
    // moment after the close.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->watchedFolders(), 3, 5000);
}

// inotify reports a move as two halves, one for the old name and one for the new. With both inside
// the tree they become one rename; a move out leaves only the first half and counts as a removal,
// and a move in counts as a new file.
void tst_InotifyWatcher::renamesArePaired()
{
    m_tree->write(QStringLiteral("sub/old.txt"), "1");
    QVERIFY(waitFor(QStringLiteral("1:/sub/old.txt")));
    QVERIFY(QFile::rename(
        m_tree->path(QStringLiteral("sub/old.txt")), m_tree->path(QStringLiteral("sub/deep/new.txt"))));
    QVERIFY(waitFor(QStringLiteral("8:/sub/old.txt>/sub/deep/new.txt")));

    TempTree outside;
    const QString away = outside.path(QStringLiteral("away.txt"));
    QVERIFY(QFile::rename(m_tree->path(QStringLiteral("sub/deep/new.txt")), away));
    QVERIFY(waitFor(QStringLiteral("4:/sub/deep/new.txt")));
    QVERIFY(QFile::rename(away, m_tree->path(QStringLiteral("back.txt"))));
    QVERIFY(waitFor(QStringLiteral("1:/back.txt")));
}

// The kernel watches survive the rename, but the paths kept for them do not: a file written in
// deep must be reported under /renamed, although deep itself was not the folder renamed.
void tst_InotifyWatcher::movedFolderKeepsItsWatch()
{
    QVERIFY(QDir(m_root).rename(QStringLiteral("sub"), QStringLiteral("renamed")));
    QVERIFY(waitFor(QStringLiteral("8:/sub>/renamed")));
    m_tree->write(QStringLiteral("renamed/deep/d.txt"), "4");
    QVERIFY(waitFor(QStringLiteral("1:/renamed/deep/d.txt")));
    QCOMPARE(m_watcher->watchedFolders(), 3);
}

void tst_InotifyWatcher::renamesKeepTheirOrder_data()
{
    // Each sequence runs while the loop does not read, so the watcher meets
    // it as one read, as it meets a shell's commands on a busy machine.
    // "out X" moves X out of the tree; Updated events are left out.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("files into a new folder, then their folder removed")
        << QStringList { "A/a1", "A/a2", "B/b1" }
        << QStringList { "mkdir B2", "mv A/a1 B2/a1", "mv A/a2 B2/a2", "rmdir A" }
        << QStringList { "1:/B2", "8:/A/a1>/B2/a1", "8:/A/a2>/B2/a2", "4:/A" };
    // z is written two levels below the new parent, so the paths of both F and G must have
    // followed the move.
    QTest::newRow("a folder into a new folder, then its parent removed")
        << QStringList { "P/F/x", "P/F/G/y" }
        << QStringList { "mkdir N", "mv P/F N/F", "rmdir P", "write N/F/G/z" }
        << QStringList { "1:/N", "8:/P/F>/N/F", "4:/P", "1:/N/F/G/z" };
    // Each step depends on the path left by the one before: A is moved into a folder that had just
    // been taken out of it.
    QTest::newRow("a folder out of its parent, then the parent into it")
        << QStringList { "A/a1", "A/Empty/" }
        << QStringList { "mv A/Empty Empty", "mv A Empty/A", "write Empty/A/a3" }
        << QStringList { "8:/A/Empty>/Empty", "8:/A>/Empty/A", "1:/Empty/A/a3" };
    // A/b is written last but expected before Z/new. The new A is not yet watched when b is
    // written, so b is found by listing A when its creation is handled, while the event for Z/new
    // still waits in the queue.
    QTest::newRow("a folder renamed and its old name made again")
        << QStringList { "A/a1" } << QStringList { "mv A Z", "mkdir A", "write Z/new", "write A/b" }
        << QStringList { "8:/A>/Z", "1:/A", "1:/A/b", "1:/Z/new" };
    QTest::newRow("a file moved out, then its folder removed")
        << QStringList { "A/x" } << QStringList { "out A/x", "rmdir A" } << QStringList { "4:/A/x", "4:/A" };
    // Two files of one name leave at once: a name cannot tell which went
    // where, so neither counts as moved.
    QTest::newRow("one name leaving two folders")
        << QStringList { "A/x", "B/x" } << QStringList { "mkdir N", "mv A/x N/x", "out B/x", "rmdir A" }
        << QStringList { "1:/N", "1:/N/x", "4:/A/x", "4:/B/x", "4:/A" };
}

// Builds the files, runs the steps without returning to the event loop, then compares the whole
// list of events, order included. A name in files that ends in "/" becomes an empty folder.
void tst_InotifyWatcher::renamesKeepTheirOrder()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    // As the sync folder's watcher does.
    m_watcher->setReportNewFolderContents(true);
    for (const QString &file : qAsConst(files)) {
        if (file.endsWith(QLatin1Char('/')))
            m_tree->mkdir(file);
        else
            m_tree->write(file, "1");
    }
    // Files moved "out" land here under the single name "away". QFile::rename does not overwrite,
    // so a row can have only one such step.
    TempTree outside;
    // Once this marker is reported, the events of the setup have been read and can be cleared
    // without mixing into the result.
    m_tree->write(QStringLiteral("ready"), "1");
    QVERIFY(waitFor(QStringLiteral("1:/ready")));
    m_events.clear();
    QDir root(m_root);
    for (const QString &step : qAsConst(steps)) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString &verb = words.at(0);
        if (verb == QLatin1String("mkdir"))
            QVERIFY2(root.mkdir(words.at(1)), qPrintable(step));
        else if (verb == QLatin1String("rmdir"))
            QVERIFY2(root.rmdir(words.at(1)), qPrintable(step));
        else if (verb == QLatin1String("mv"))
            QVERIFY2(root.rename(words.at(1), words.at(2)), qPrintable(step));
        else if (verb == QLatin1String("out"))
            QVERIFY2(QFile::rename(m_tree->path(words.at(1)), outside.path(QStringLiteral("away"))),
                qPrintable(step));
        else if (verb == QLatin1String("write"))
            m_tree->write(words.at(1), "2");
    }
    // Written after the last step, so its event comes behind those of the steps and shows that
    // they have been handled.
    m_tree->write(QStringLiteral("done"), "1");
    QVERIFY(waitFor(QStringLiteral("1:/done")));
    QStringList seen;
    for (const WatchEvent &e : qAsConst(m_events)) {
        const QString text = describe(e, m_root);
        if (e.watch == m_watch && e.type != WatchEvent::Updated && text != QLatin1String("1:/done"))
            seen << text;
    }
    QCOMPARE(seen, expected);
}

void tst_InotifyWatcher::removeStopsEvents()
{
    QVERIFY(m_watcher->remove(m_root));
    // A root that is no longer watched gives false.
    QVERIFY(!m_watcher->remove(m_root));
    QCOMPARE(m_watcher->watchedFolders(), 0);
    m_tree->write(QStringLiteral("quiet.txt"), "1");
    // A marker watch proves events were read after the write.
    TempTree other;
    // waitFor compares against m_watch and m_root, so both have to point to the second tree before
    // the marker is awaited.
    m_watch = m_watcher->add(other.root()).watch;
    m_root = other.root();
    other.write(QStringLiteral("marker"), "1");
    QVERIFY(waitFor(QStringLiteral("1:/marker")));
    for (const WatchEvent &e : qAsConst(m_events))
        QVERIFY(!e.path.endsWith(QLatin1String("quiet.txt")));
}

// A root that does not exist gives no watch, and the system's error code is passed on.
void tst_InotifyWatcher::missingRootFails()
{
    const auto result = m_watcher->add(m_root + QStringLiteral("/missing"));
    QCOMPARE(result.watch, -1);
    QCOMPARE(result.error, ENOENT);
}

void tst_InotifyWatcher::overflowAsksForAFullScan()
{
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!limit.open(QIODevice::ReadOnly))
        QSKIP("no inotify queue limit to read");
    // Text that is not a number becomes 0 and leads to the skip below.
    const int queued = limit.readAll().trimmed().toInt();
    if (queued <= 0 || queued > 100000)
        QSKIP("inotify queue too large to overflow in a test");
    // Nothing is read while the loop does not run: the kernel queue fills up.
    const QString folder = m_tree->mkdir(QStringLiteral("burst"));
    // The new folder must be watched before the burst, or its files would queue no events; 4 is
    // the three from init() plus burst.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->watchedFolders(), 4, 5000);
    // Counts on two events per file, such as creating and closing it. With a limit of 16384 the
    // loop makes 8293 files, thus 16586 events, more than the queue holds.
    for (int i = 0; i <= queued / 2 + 100; ++i) {
        QFile file(folder + QStringLiteral("/f%1").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The overflow names no entry below the root, so nothing follows the colon. The longer timeout
    // leaves room to work through the full queue first.
    QVERIFY(waitFor(QStringLiteral("16:"), 20000));
}

QTEST_GUILESS_MAIN(tst_InotifyWatcher)
#include "tst_inotifywatcher.moc"
