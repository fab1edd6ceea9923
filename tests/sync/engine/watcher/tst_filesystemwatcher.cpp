/*
 * Tests the Linux FilesystemWatcher through the events its watches emit and the errors that add()
 * and remove() return. Most tests change a real temporary tree: watch() adds a root and collects
 * its events in m_events, and waitFor() runs the event loop until one with the wanted text turns
 * up. For an overflow or a failing add, scripted() puts a ScriptedWatcher in the place of the
 * system watcher. init() gives each test a new tree, an empty event list and no scripted error.
 */
#include "temptree.h"
#include "watcher/filesystemwatcher.h"
#include "watcher/linuxfilesystemwatcherprivate.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <cerrno>

namespace {

// "<type> <d|f> <path below the root>[ > <new path>]"
QString describe(const Event &e, const QString &root)
{
    // The type is written as its number, so a rename reads "8 f /sub/a.txt > /sub/b.txt". The path
    // is filled in last, because a later arg() would take a %1 inside a file name for a
    // placeholder.
    QString text = QStringLiteral("%1 %2 %3")
                       .arg(e.type)
                       .arg(e.is_dir ? QLatin1Char('d') : QLatin1Char('f'))
                       .arg(e.path.mid(root.size()));
    if (!e.new_path.isEmpty())
        text += QStringLiteral(" > ") + e.new_path.mid(root.size());
    return text;
}

// A system watcher that does what the test tells it, in the watcher thread.
class ScriptedWatcher : public platform::FolderWatcher
{
public:
    // The factory builds the object out of the test's reach, so the constructor leaves its address
    // here for overflow(). It is atomic because the test and the watcher thread both use it. There
    // is room for one live object at a time.
    static std::atomic<ScriptedWatcher *> current;
    // The errno value that add() returns beside its watch number, 0 for success. A test sets it
    // before it calls add() on the watcher.
    static std::atomic<int> addError;

    ScriptedWatcher() { current = this; }
    ~ScriptedWatcher() override { current = nullptr; }
    AddResult add(const QString &root) override
    {
        m_root = root;
        // 7 is an arbitrary watch number; overflow() sends the same one, so that its event belongs
        // to this root.
        return { 7, addError.load() };
    }
    bool remove(const QString &) override { return true; }
    int watchedFolders() const override { return 1; }

    // Emits in the watcher's thread.
    static void overflow()
    {
        // The lambda runs in the thread of the object, so a call from the test thread is queued
        // and returns before the signal is emitted. The test has to wait for the result. A root
        // must have been added before, as current and m_root are set by then.
        QMetaObject::invokeMethod(current.load(), [] {
            platform::WatchEvent e;
            e.watch = 7;
            e.type = platform::WatchEvent::Overflow;
            e.path = current.load()->m_root;
            emit current.load()->changed(e);
        });
    }

private:
    QString m_root;
};

std::atomic<ScriptedWatcher *> ScriptedWatcher::current { nullptr };
std::atomic<int> ScriptedWatcher::addError { 0 };

FilesystemWatcher::PlatformFactory scripted()
{
    // Only the innermost system watcher is swapped. LinuxFilesystemWatcherPrivate is the real one,
    // so its handling of raw events and errors is still tested.
    return [] {
        return std::make_unique<LinuxFilesystemWatcherPrivate>(
            [] { return std::make_unique<ScriptedWatcher>(); });
    };
}

} // namespace

class tst_FilesystemWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reportsChangesAsEvents();
    void folderMovedInIsListedFoldersFirst();
    void addAndRemoveErrors();
    void removeStopsEvents();
    void lostRootIsReportedAndWatchedAgain();
    void rootOnlyMode();
    void overflowIsAChangedRoot();
    void watchLimitIsTheAddError();
    void eventTexts();

private:
    bool waitFor(const QString &text, int timeoutMs = 10000);
    void watch(FilesystemWatcher &watcher, const QString &root);

    std::unique_ptr<TempTree> m_tree;
    QString m_root;
    QList<Event> m_events;
};

void tst_FilesystemWatcher::init()
{
    m_tree = std::make_unique<TempTree>();
    m_root = m_tree->root();
    m_events.clear();
    ScriptedWatcher::addError = 0;
}

void tst_FilesystemWatcher::cleanup()
{
    // Watchers are locals of the test functions and are gone by now, so removing the tree reaches
    // none of them.
    m_tree.reset();
}

void tst_FilesystemWatcher::watch(FilesystemWatcher &watcher, const QString &root)
{
    const auto added = watcher.add(root);
    QVERIFY2(added.first, qPrintable(added.second.message()));
    QCOMPARE(added.second.code(), Error::NoError);
    QCOMPARE(added.first->path(), root);
    // With this as the receiver, events from another thread are queued to the test's thread, so
    // m_events needs no lock. They arrive only while the event loop runs.
    connect(added.first, &Watch::changed, this, [this](const Event &e) { m_events << e; });
}

bool tst_FilesystemWatcher::waitFor(const QString &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        // The whole list is searched in each round, so an event that arrived before the call
        // counts as well, and tests need not wait in the order of arrival.
        for (const Event &e : qAsConst(m_events)) {
            if (describe(e, m_root) == text)
                return true;
        }
        // Sleeping without the event loop would keep the queued events from arriving.
        QTest::qWait(10);
    } while (timer.elapsed() < timeoutMs);
    QStringList seen;
    for (const Event &e : qAsConst(m_events))
        seen << describe(e, m_root);
    // A timeout prints everything received, as the failed QVERIFY in the caller shows only the
    // wanted text.
    qWarning() << "waited for" << text << "saw" << seen;
    return false;
}

void tst_FilesystemWatcher::reportsChangesAsEvents()
{
    // Made before the watch starts, so the events below it show that folders already present are
    // watched too.
    m_tree->mkdir(QStringLiteral("sub"));
    FilesystemWatcher watcher;
    watch(watcher, m_root);
    m_tree->write(QStringLiteral("sub/a.txt"), "1");
    QVERIFY(waitFor(QStringLiteral("1 f /sub/a.txt")));
    // One write to a new file gives two events, 1 for its appearance and 2 for its content.
    QVERIFY(waitFor(QStringLiteral("2 f /sub/a.txt")));
    m_tree->mkdir(QStringLiteral("empty"));
    QVERIFY(waitFor(QStringLiteral("1 d /empty")));
    QVERIFY(QFile::rename(m_tree->path("sub/a.txt"), m_tree->path("sub/b.txt")));
    // Linux reports a rename as two halves, the old name and the new one. They have to come out as
    // one event with both paths.
    QVERIFY(waitFor(QStringLiteral("8 f /sub/a.txt > /sub/b.txt")));
    QVERIFY(QDir(m_root).rename(QStringLiteral("sub"), QStringLiteral("moved")));
    QVERIFY(waitFor(QStringLiteral("8 d /sub > /moved")));
    // The moved folder stays watched under its new name.
    m_tree->write(QStringLiteral("moved/c.txt"), "2");
    QVERIFY(waitFor(QStringLiteral("1 f /moved/c.txt")));
    // Deletions come without a folder flag, files and folders alike.
    QVERIFY(QFile::remove(m_tree->path("moved/c.txt")));
    QVERIFY(waitFor(QStringLiteral("4 f /moved/c.txt")));
    QVERIFY(QDir(m_tree->path("empty")).removeRecursively());
    QVERIFY(waitFor(QStringLiteral("4 f /empty")));
    for (const Event &e : qAsConst(m_events)) {
        // The first root added to a watcher gets id 1, and each of its events carries that id.
        QCOMPARE(e.watch_id, 1);
        QCOMPARE(e.passes, 0);
    }
}

void tst_FilesystemWatcher::folderMovedInIsListedFoldersFirst()
{
    FilesystemWatcher watcher;
    watch(watcher, m_root);
    TempTree outside;
    outside.write(QStringLiteral("pack/one.txt"), "1");
    outside.write(QStringLiteral("pack/inner/two.txt"), "2");
    outside.mkdir(QStringLiteral("pack/inner/deeper"));
    // The folder arrives in one move, so the system reports pack alone and its content has to be
    // found by listing. A folder can be moved like this only within one file system, which both
    // temporary trees are expected to share.
    QVERIFY(QFile::rename(outside.path("pack"), m_tree->path("pack")));
    QVERIFY(waitFor(QStringLiteral("1 f /pack/inner/two.txt")));
    QStringList order;
    for (const Event &e : qAsConst(m_events))
        order << describe(e, m_root);
    const auto at = [&](const char *text) { return order.indexOf(QLatin1String(text)); };
    QVERIFY2(at("1 d /pack") >= 0 && at("1 f /pack/one.txt") >= 0, qPrintable(order.join(", ")));
    // indexOf() gives -1 for an event that never came, which would pass as the smaller side. Since
    // /pack is known to be present, /pack/inner must be too, and the next two lines build on that
    // in the same way.
    QVERIFY(at("1 d /pack") < at("1 d /pack/inner"));
    QVERIFY(at("1 d /pack/inner") < at("1 f /pack/inner/two.txt"));
    QVERIFY(at("1 d /pack/inner") < at("1 d /pack/inner/deeper"));
    // And it is watched: a change deep inside arrives.
    m_tree->write(QStringLiteral("pack/inner/deeper/three.txt"), "3");
    QVERIFY(waitFor(QStringLiteral("1 f /pack/inner/deeper/three.txt")));
}

void tst_FilesystemWatcher::addAndRemoveErrors()
{
    FilesystemWatcher watcher;
    watch(watcher, m_root);
    const auto again = watcher.add(m_root);
    QVERIFY(!again.first);
    QCOMPARE(again.second.code(), Error::AlreadyExists);
    const auto missing = watcher.add(m_root + QStringLiteral("/missing"));
    QVERIFY(!missing.first);
    QCOMPARE(missing.second.code(), Error::UnkownError);
    QCOMPARE(missing.second.message(), QStringLiteral("Unable to create handle for watch"));
    // A set-up that failed used up its id; a refused duplicate did not.
    const auto other = watcher.add(m_tree->mkdir(QStringLiteral("second")));
    QVERIFY(other.first);
    // m_root took id 1, the repeated add none, and the missing folder 2, which leaves 3.
    QCOMPARE(other.first->id(), 3);
    QCOMPARE(watcher.remove(m_root + QStringLiteral("/nope")).code(), Error::DoesNotExist);
}

void tst_FilesystemWatcher::removeStopsEvents()
{
    FilesystemWatcher watcher;
    watch(watcher, m_root);
    m_tree->write(QStringLiteral("before.txt"), "1");
    QCOMPARE(watcher.remove(m_root).code(), Error::NoError);
    // The first remove() dropped the root, so a second one no longer finds it.
    QCOMPARE(watcher.remove(m_root).code(), Error::DoesNotExist);
    m_tree->write(QStringLiteral("after.txt"), "1");
    // A second root proves the watcher thread went on reading.
    TempTree other;
    const QString marker = other.root();
    const auto second = watcher.add(marker);
    QVERIFY(second.first);
    QSignalSpy spy(second.first, &Watch::changed);
    other.write(QStringLiteral("marker"), "1");
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    // Only after.txt is ruled out. An event for before.txt may or may not have come through before
    // the removal.
    for (const Event &e : qAsConst(m_events))
        QVERIFY2(!e.path.endsWith(QLatin1String("after.txt")), qPrintable(e.toString()));
}

void tst_FilesystemWatcher::lostRootIsReportedAndWatchedAgain()
{
    // A folder below the temporary tree, so that it can vanish and come back while its parent
    // stays.
    const QString root = m_tree->mkdir(QStringLiteral("root"));
    FilesystemWatcher watcher;
    const auto added = watcher.add(root);
    QVERIFY(added.first);
    QList<Event> events;
    connect(added.first, &Watch::changed, this, [&](const Event &e) { events << e; });
    const auto changes = [&] {
        int n = 0;
        // Counts changes of the root itself; other events from removing and making it again do not
        // disturb the totals.
        for (const Event &e : qAsConst(events))
            n += e.type == Event::FolderChanged && e.path == root ? 1 : 0;
        return n;
    };
    QSignalSpy lost(added.first, &Watch::lost);
    QVERIFY(QDir(root).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(changes(), 1, 10000);
    // Told as lost, ahead of the changed root: what comes back may be another folder.
    QCOMPARE(lost.count(), 1);
    QVERIFY(QDir().mkpath(root));
    QTRY_COMPARE_WITH_TIMEOUT(changes(), 2, 10000);
    // The return of the root raises the changes from 1 to 2 but is not a second loss.
    QCOMPARE(lost.count(), 1);
    // A file written into the new folder shows that the watch has moved to it and does not still
    // sit on the deleted one.
    QFile file(root + QStringLiteral("/back.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(events.cbegin(), events.cend(),
                                 [](const Event &e) { return e.path.endsWith(QLatin1String("/back.txt")); }),
        10000);
}

void tst_FilesystemWatcher::rootOnlyMode()
{
    FilesystemWatcher watcher;
    // With 2 as the second argument, changes below the root are held back.
    const auto added = watcher.add(m_root, 2);
    QVERIFY(added.first);
    QSignalSpy spy(added.first, &Watch::changed);
    m_tree->write(QStringLiteral("inside.txt"), "1");
    QVERIFY(QDir(m_root).removeRecursively());
    // Only the root's own change passes.
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    // Allows a late event for inside.txt to arrive, so that the loop below would catch it.
    QTest::qWait(200);
    for (const auto &signal : qAsConst(spy))
        QCOMPARE(signal.at(0).value<Event>().path, m_root);
}

void tst_FilesystemWatcher::overflowIsAChangedRoot()
{
    FilesystemWatcher watcher(nullptr, scripted());
    // The root is added with a trailing "/", which path() gives back unchanged, while the event is
    // expected to carry the cleaned path.
    watch(watcher, m_root + QStringLiteral("/"));
    m_root += QLatin1Char('/');
    ScriptedWatcher::overflow();
    // The scripted watcher reports nothing from the disk, so the count can be exact.
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 1, 10000);
    QCOMPARE(m_events.at(0).type, qint32(Event::FolderChanged));
    // The root without its trailing "/".
    QCOMPARE(m_events.at(0).path, QDir::cleanPath(m_root));
    QVERIFY(m_events.at(0).is_dir);
}

void tst_FilesystemWatcher::watchLimitIsTheAddError()
{
    // Linux gives ENOSPC when the limit on watches is reached. The scripted add() still returns a
    // watch number, but the tree would be watched only in part, so the whole add has to fail.
    ScriptedWatcher::addError = ENOSPC;
    FilesystemWatcher watcher(nullptr, scripted());
    const auto added = watcher.add(m_root);
    QVERIFY(!added.first);
    QCOMPARE(added.second.code(), Error::CapacityError);
    // Other partial failures (an unreadable folder) still watch the rest.
    ScriptedWatcher::addError = EACCES;
    // This is the root refused above. It is accepted now, so the failed add left no entry behind
    // that would make it a duplicate.
    QVERIFY(watcher.add(m_root).first);
}

void tst_FilesystemWatcher::eventTexts()
{
    QCOMPARE(make_event(Event::Added, "/r/a", false)->toString(), QStringLiteral("Added file [/r/a]"));
    QCOMPARE(make_event(Event::Deleted, "/r/d", true)->toString(), QStringLiteral("Deleted dir [/r/d]"));
    const auto moved = make_event(Event::Moved, "/r/a", true, "/r/b");
    QCOMPARE(moved->toString(), QStringLiteral("Moved dir [/r/a] to [/r/b]"));
    // An event that no watch has claimed yet carries -1, while ids given out by add() start at 1.
    QCOMPARE(moved->watch_id, -1);
    // new_path is kept for moves only.
    QVERIFY(make_event(Event::Added, "/r/a", false, "/r/b")->new_path.isEmpty());
    QCOMPARE(make_event(Event::FolderChanged, "/r", true)->toString(), QStringLiteral("Folder changed [/r]"));
    // This type is not a move either, so "/r/b" is dropped and the second pair of brackets stays
    // empty.
    QCOMPARE(make_event(Event::MightHaveMoved, "/r/a", false, "/r/b")->toString(),
        QStringLiteral("Might Have Movedfile [/r/a] to []"));
    QCOMPARE(make_event(Event::FolderNeedsAttention, "/r/x", true)->toString(),
        QStringLiteral("Folder Needs attention [/r/x]"));
    // 3 matches no event type, and the text then leaves out the path.
    QCOMPARE(make_event(3, "/r/x", true)->toString(), QStringLiteral("Invalid event"));
}

QTEST_GUILESS_MAIN(tst_FilesystemWatcher)
#include "tst_filesystemwatcher.moc"
