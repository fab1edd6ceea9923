/*
 * Tests the correction of file names, from finding what is wrong with a path to renaming it on
 * disk, keeping failed corrections for a retry and walking a whole tree. make_fix() picks one kind
 * of correction and splits it into single renames; apply() carries these out and removes the
 * finished ones from the transform. The registry holds transforms that are still pending and keeps
 * their paths free of overlaps. The walker corrects entries and then reports them to a visitor.
 * Every test works in a new temporary tree, and init() sets that tree's folder as the global root.
 */
#include "permissionsbind.h"
#include "temptree.h"
#include "transforms/index.h"
#include "transforms/transform.h"
#include "transforms/walker.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>

using namespace transforms;
using Registry = transforms::index;

namespace {

// Nfd is an e followed by the combining accent U+0301, Nfc the single character U+00E9. They look
// alike but differ as strings, which is what the normalizing kind acts on.
const QString Nfd = QString::fromUtf8("e\xcc\x81");
const QString Nfc = QString::fromUtf8("\xc3\xa9");

} // namespace

class TestTransforms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void kinds_data();
    void kinds();
    void fixesRunDeepestFirst();
    void applyRenamesOnDisk();
    void takenTargetsGetConflictNames();
    void alreadyDoneAndFailedFixes();
    void registryRelations();
    void registryRemoveAndRebase();
    void registryRetriesOnItsOwnThread();
    void walkCorrectsTheTree();
    void walkReadsEntriesAsTheDiskHasThem_data();
    void walkReadsEntriesAsTheDiskHasThem();

private:
    std::unique_ptr<TempTree> m_tree;
    QString m_root;
};

void TestTransforms::init()
{
    m_tree = std::make_unique<TempTree>();
    m_root = m_tree->mkdir("Sync");
    // The root is a global setting, so this also undoes the odd root that fixesRunDeepestFirst()
    // leaves behind.
    set_root_path(m_root);
}

void TestTransforms::kinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("target");

    QTest::newRow("trailing space") << "a " << int(RemoveWhiteSpace) << "a";
    QTest::newRow("space before slash") << "a  /b" << int(RemoveWhiteSpace) << "a/b";
    QTest::newRow("leading space stays") << " a" << int(NoAction) << "";
    QTest::newRow("tab") << "b\tc" << int(RemoveIllegalAscii) << "b_c";
    QTest::newRow("line feed alone") << "b\nc" << int(NoAction) << "";
    // This character is not ASCII, yet it falls under the same kind as the tab and is replaced by
    // an underscore in the same way.
    QTest::newRow("line separator") << QString("x") + QChar(0x2028) << int(RemoveIllegalAscii) << "x_";
    QTest::newRow("decomposed") << "caf" + Nfd << int(NormalizeUnicodePath) << "caf" + Nfc;
    QTest::newRow("composed") << "caf" + Nfc << int(NoAction) << "";
    QTest::newRow("colon") << "a:b.txt" << int(RemoveInvalidWindowsChars) << "a_b.txt";
    // White space comes first and the star stays in the target. A further make_fix() on the
    // corrected path is needed to deal with it.
    QTest::newRow("several kinds: first only") << "a*b " << int(RemoveWhiteSpace) << "a*b";
}

void TestTransforms::kinds()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QString, target);
    const transform_ptr t = make_fix(m_root + "/" + name);
    QCOMPARE(int(t->kind), kind);
    if (kind != NoAction) {
        QCOMPARE(t->target, m_root + "/" + target);
        QVERIFY(t->toString().startsWith(kindName(kind) + " " + m_root + "/" + name + " >> "));
    }
    // Outside the root the whole text is tested: the same verdict for a remote path.
    QCOMPARE(int(make_fix("/Sync/" + name)->kind), kind);
}

void TestTransforms::fixesRunDeepestFirst()
{
    // The deepest rename comes first, so its new name still lies in the uncorrected folder "/a ".
    // Renaming the folder first would leave the other fix with a source path that no longer
    // exists.
    const transform_ptr t = make_fix(m_root + "/a /b ");
    QCOMPARE(t->kind, RemoveWhiteSpace);
    QCOMPARE(t->target, m_root + "/a/b");
    const QList<fix_ptr> fixes = t->fixes();
    QCOMPARE(fixes.size(), 2);
    QCOMPARE(fixes.at(0)->from, m_root + "/a /b ");
    QCOMPARE(fixes.at(0)->to, m_root + "/a /b");
    QCOMPARE(fixes.at(1)->from, m_root + "/a ");
    QCOMPARE(fixes.at(1)->to, m_root + "/a");

    // A root that itself needs a correction is never renamed.
    const QString odd = m_tree->mkdir("odd root ");
    set_root_path(odd);
    const transform_ptr inside = make_fix(odd + "/x:y");
    QCOMPARE(inside->fixes().size(), 1);
    QCOMPARE(inside->fixes().first()->from, odd + "/x:y");
}

void TestTransforms::applyRenamesOnDisk()
{
    m_tree->write("Sync/a  /b\t.txt", "content");
    const transform_ptr t = make_fix(m_root + "/a  /b\t.txt");
    QCOMPARE(t->kind, RemoveWhiteSpace);
    // The tab in the file name is a different kind, so the folder is the one thing this transform
    // renames.
    QCOMPARE(t->fixes().size(), 1);
    QCOMPARE(apply(t)->code, 0);
    QVERIFY(t->fixes().isEmpty());
    // Finished fixes leave the list, and the text then ends after source and target, which are
    // both kept.
    QCOMPARE(t->toString(), kindName(RemoveWhiteSpace) + " " + t->source + " >> " + t->target + "\n");
    QVERIFY(QFile::exists(m_root + "/a/b\t.txt"));
    // The next kind on the corrected path.
    const transform_ptr second = make_fix(m_root + "/a/b\t.txt");
    QCOMPARE(second->kind, RemoveIllegalAscii);
    QCOMPARE(apply(second)->code, 0);
    QCOMPARE(m_tree->read("Sync/a/b_.txt"), QByteArray("content"));
}

void TestTransforms::takenTargetsGetConflictNames()
{
    m_tree->write("Sync/a:b.txt", "new");
    m_tree->write("Sync/a_b.txt", "taken");
    const transform_ptr first = make_fix(m_root + "/a:b.txt");
    QCOMPARE(apply(first)->code, 0);
    // The conflict mark goes in front of the extension, and the file that held the name first is
    // not touched. The transform's target changes to the name really used.
    QCOMPARE(m_tree->read("Sync/a_b(Conflicted).txt"), QByteArray("new"));
    QCOMPARE(m_tree->read("Sync/a_b.txt"), QByteArray("taken"));
    QCOMPARE(first->target, m_root + "/a_b(Conflicted).txt");

    // A taken folder name below another fix: the rest of the path follows.
    m_tree->write("Sync/e:f/g:h", "inside");
    m_tree->write("Sync/e:f/g_h", "taken inside");
    const transform_ptr deep = make_fix(m_root + "/e:f/g:h");
    // Two renames are traced: g:h finds g_h taken and becomes g_h(Conflicted), then the folder e:f
    // becomes e_f. The target has to contain both results.
    QCOMPARE(apply(deep)->code, 0);
    QCOMPARE(deep->target, m_root + "/e_f/g_h(Conflicted)");
    QCOMPARE(m_tree->read("Sync/e_f/g_h(Conflicted)"), QByteArray("inside"));

    m_tree->write("Sync/c:d.txt", "third");
    m_tree->write("Sync/c_d.txt", "x");
    m_tree->write("Sync/c_d(Conflicted).txt", "y");
    // With the plain conflict name taken as well, counting starts at 1.
    QCOMPARE(apply(make_fix(m_root + "/c:d.txt"))->code, 0);
    QCOMPARE(m_tree->read("Sync/c_d(Conflicted 1).txt"), QByteArray("third"));
}

void TestTransforms::alreadyDoneAndFailedFixes()
{
    m_tree->write("Sync/done.txt", "x");
    const transform_ptr gone = make_fix(m_root + "/done.txt ");
    QCOMPARE(apply(gone)->code, 0); // source gone, target there: nothing to do
    const transform_ptr missing = make_fix(m_root + "/never:there");
    // Neither the source nor the corrected name exists, so this is a failure and not a finished
    // rename. The fix stays in the list for a later attempt.
    QCOMPARE(apply(missing)->code, 1);
    QCOMPARE(missing->fixes().size(), 1);

    // Three fixes; the second rename fails with its corrected name free.
    m_tree->write("Sync/p /q /r ", "deep");
    const transform_ptr t = make_fix(m_root + "/p /q /r ");
    QCOMPARE(t->fixes().size(), 3);
    // Renaming an entry needs write permission on the folder that contains it. Without it on "p ",
    // "q " cannot be renamed, while "r " inside "q " still can.
    QVERIFY(QFile::setPermissions(m_root + "/p ", QFile::ReadOwner | QFile::ExeOwner));
    const transform_error_ptr error = apply(t);
    // The rights come back before the result is looked at, so that the skip below does not leave a
    // read-only folder and the second apply() can succeed.
    QFile::setPermissions(m_root + "/p ", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (error->code == 0)
        QSKIP("the file system let a read-only folder's entry be renamed (running with elevated rights)");
    QCOMPARE(error->code, 1);
    QCOMPARE(error->failed->from, m_root + "/p /q ");
    // Of the three fixes only the one for "r " is done. The second apply() starts from the two
    // that are left and does not repeat it.
    QCOMPARE(t->fixes().size(), 2);
    QVERIFY(QFile::exists(m_root + "/p /q /r"));
    QCOMPARE(apply(t)->code, 0);
    QCOMPARE(m_tree->read("Sync/p/q/r"), QByteArray("deep"));
}

void TestTransforms::registryRelations()
{
    Registry registry;
    QSignalSpy added(&registry, &Registry::added);
    QSignalSpy removed(&registry, &Registry::removed);
    const transform_ptr inner = make_fix(m_root + "/f /x:y");
    registry.add(inner);
    QCOMPARE(registry.count(), 1);

    registry.add(make_fix(m_root + "/f /x:y")); // same source: refused
    QCOMPARE(registry.count(), 1);
    // The folder's own transform displaces the one inside it.
    const transform_ptr folder = make_fix(m_root + "/f ");
    registry.add(folder);
    QCOMPARE(registry.entries(), QList<transform_ptr>({ folder }));
    QCOMPARE(removed.count(), 1);
    // The refused duplicate sent no signal: added counts the inner and the folder transform,
    // removed the displaced inner one.
    QCOMPARE(added.count(), 2);

    registry.add(make_fix(m_root + "/f /deeper ")); // inside a pending source: refused
    // The pending transform leads from "/f " to "/f". This path lies below the corrected name, so
    // the waiting rename of the folder does not cover it.
    registry.add(make_fix(m_root + "/f/a:b")); // inside a pending target: taken
    QCOMPARE(registry.count(), 2);

    QCOMPARE(registry.lookup(m_root + "/f").first, PathIsTarget);
    QCOMPARE(registry.lookup(m_root + "/f /z").first, PathBelowSource);
    // The question is answered from the path's side: the root itself is not pending, but a pending
    // target lies beneath it.
    QCOMPARE(registry.lookup(m_root).first, TargetBelowPath);
    QCOMPARE(registry.lookup(m_root + "/other").first, Unrelated);
}

void TestTransforms::registryRemoveAndRebase()
{
    Registry registry;
    registry.add(make_fix(m_root + "/a/s/a:1"));
    registry.add(make_fix(m_root + "/a/s/a/x:2"));
    // "/a/s " with its space is another folder than "/a/s", so it neither displaces the two
    // entries before it nor moves with them in the rebase below.
    const transform_ptr self = make_fix(m_root + "/a/s ");
    registry.add(self);
    QCOMPARE(registry.count(), 3);

    // Only the leading folder moves, never a later occurrence of the same text.
    QCOMPARE(registry.rebase(m_root + "/a/s", m_root + "/b"), 2);
    const QList<transform_ptr> entries = registry.entries();
    QCOMPARE(entries.at(0)->source, m_root + "/b/a:1");
    QCOMPARE(entries.at(1)->source, m_root + "/b/a/x:2");
    QCOMPARE(entries.at(1)->target, m_root + "/b/a/x_2");
    // Source, target and the single fixes all have to move; a fix with the old path would fail at
    // its next attempt.
    QCOMPARE(entries.at(1)->fixes().first()->from, m_root + "/b/a/x:2");
    QCOMPARE(self->source, m_root + "/a/s ");

    QSignalSpy removed(&registry, &Registry::removed);
    // Entries below the given path are dropped with one signal for each. The path itself does not
    // count as below, as the next call shows.
    QCOMPARE(registry.remove(m_root + "/b"), 2);
    QCOMPARE(removed.count(), 2);
    QCOMPARE(registry.remove(m_root + "/a/s "), 0); // equal to a source: stays
    QCOMPARE(registry.count(), 1);
}

void TestTransforms::registryRetriesOnItsOwnThread()
{
    Registry registry(50);
    // Nothing to rename yet: the transform stays pending until the file appears.
    const transform_ptr t = make_fix(m_root + "/k:1");
    QVERIFY(apply(t)->code != 0);
    bool resolvedHere = false;
    // The adding thread has ended long before the rename succeeds, so the callback must come from
    // the registry's own thread, which here is the test's.
    t->add_callback([&] { resolvedHere = QThread::currentThread() == registry.thread(); });
    QSignalSpy removed(&registry, &Registry::removed);
    // Registered from another thread, as the sync engine does.
    std::unique_ptr<QThread> adder(QThread::create([&] { registry.add(t); }));
    adder->start();
    QVERIFY(adder->wait(10000));
    QTest::qWait(200);
    QCOMPARE(registry.count(), 1);
    // Nothing in the test calls apply() again from here on; the registry has to try again by
    // itself and do the rename.
    m_tree->write("Sync/k:1", "k");
    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 10000);
    QVERIFY(resolvedHere);
    QCOMPARE(registry.count(), 0);
    QCOMPARE(m_tree->read("Sync/k_1"), QByteArray("k"));
}

void TestTransforms::walkCorrectsTheTree()
{
    m_tree->write("Sync/top /inner:x/f.txt", "1");
    m_tree->write("Sync/top /.hidden\t", "2");
    m_tree->write("Sync/plain/caf" + Nfd, "3");
    QVERIFY(QFile::link(m_root + "/plain", m_root + "/link "));
    Registry registry;
    QStringList visited;
    // The registry lives on the stack, so the shared pointer gets a deleter that does nothing.
    filesystem::walker walk(m_root, std::shared_ptr<Registry>(&registry, [](Registry *) {}));
    const QList<transform_ptr> failed = walk.applyToTree(
        [&](const QFileInfo &info) { visited << info.absoluteFilePath().mid(m_root.size()); });
    QVERIFY(failed.isEmpty());
    visited.sort();
    // The visitor sees corrected names, so an entry is renamed before it is reported: "/top
    // /inner:x" arrives as "/top/inner_x". Hidden files are included. The list is sorted because a
    // folder's reading order is not fixed.
    QCOMPARE(visited,
        QStringList(
            { "/plain", "/plain/caf" + Nfc, "/top", "/top/.hidden_", "/top/inner_x", "/top/inner_x/f.txt" }));
    QCOMPARE(m_tree->read("Sync/top/inner_x/f.txt"), QByteArray("1"));
    QVERIFY(QFileInfo(m_root + "/link ").isSymLink()); // links are not visited
}

void TestTransforms::walkReadsEntriesAsTheDiskHasThem_data()
{
    QTest::addColumn<qint64>("modifiedMs");
    QTest::newRow("part of a second") << qint64(1600000000750);
    QTest::newRow("before 1970") << qint64(-1500);
}

// Files carry the size and whole seconds that QFileInfo gives; folders are
// descended into; links (to files or folders) and special files are passed over.
void TestTransforms::walkReadsEntriesAsTheDiskHasThem()
{
    QFETCH(qint64, modifiedMs);
    const QString file = m_tree->write("Sync/d/.hidden", "12345");
    // Whole seconds below the time, as the file system keeps it.
    const qint64 seconds = modifiedMs >= 0 ? modifiedMs / 1000 : -((-modifiedMs + 999) / 1000);
    const struct timespec times[2]
        = { { 0, UTIME_OMIT }, { time_t(seconds), long(modifiedMs - seconds * 1000) * 1000000 } };
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    m_tree->write("Sync/d/e/b", "");
    QVERIFY(QFile::link(file, m_root + "/file link"));
    QVERIFY(QFile::link(m_root + "/d", m_root + "/folder link"));
    QCOMPARE(mkfifo(QFile::encodeName(m_root + "/pipe").constData(), 0600), 0);

    QStringList seen;
    // walk() reads without correcting anything, and so works without a registry.
    filesystem::walker walk(m_root, nullptr);
    QVERIFY(walk.walk([&](const filesystem::entry &entry) {
                    const QFileInfo info(entry.path);
                    QCOMPARE(entry.name, info.fileName());
                    QCOMPARE(entry.folder, info.isDir());
                    // Size and time are compared for files alone, since they are promised for
                    // files and not for folders.
                    if (!entry.folder) {
                        QCOMPARE(entry.size, info.size());
                        QCOMPARE(entry.modified, info.lastModified().toSecsSinceEpoch());
                    }
                    seen << entry.path.mid(m_root.size());
                })
                .isEmpty());
    seen.sort();
    QCOMPARE(seen, QStringList({ "/d", "/d/.hidden", "/d/e", "/d/e/b" }));
}

QTEST_GUILESS_MAIN(TestTransforms)
#include "tst_transforms.moc"
