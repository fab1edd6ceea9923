/*
 * Checks the translation of paths between the remote and the local sync root, the swap of one root
 * for another, and a few helpers that work on sets of paths or on the disk. A path is mapped only
 * if it is the root or lies below it and has no odd parts such as "..", an empty component or a
 * control character. Anything else gives a null string, which callers can tell from a real result.
 * Most cases are rows in a table, run by the function of the same name without "_data".
 */
#include "config/syncpathmap.h"
#include "db/syncpaths.h"

#include <QtTest>

using HSync::SyncPathMap;

class tst_SyncPathMap : public QObject
{
    Q_OBJECT

private slots:
    void remoteToLocal_data();
    void remoteToLocal();
    void localToRemote_data();
    void localToRemote();
    void rootsWithTrailingSlash();
    void rebase_data();
    void rebase();
    void pathHelpers();
};

void tst_SyncPathMap::remoteToLocal_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");

    // Null rather than merely empty. QString treats the two as equal when compared, so the tests
    // also compare isNull().
    const QString null;
    QTest::newRow("root") << "/u/Harvo/Sync" << "/home/u/Sync";
    QTest::newRow("file") << "/u/Harvo/Sync/a/b.txt" << "/home/u/Sync/a/b.txt";
    QTest::newRow("unicode") << QString::fromUtf8("/u/Harvo/Sync/файл.txt")
                             << QString::fromUtf8("/home/u/Sync/файл.txt");
    // Only a component that is exactly "." or ".." is refused; dots within a longer name are
    // ordinary characters.
    QTest::newRow("dots inside a name") << "/u/Harvo/Sync/a..b/...x" << "/home/u/Sync/a..b/...x";
    QTest::newRow("sibling root") << "/u/Harvo/Sync2/x" << null;
    QTest::newRow("other user") << "/v/Harvo/Sync/x" << null;
    // As long as the root itself, so comparing lengths is not enough.
    QTest::newRow("other user, same length") << "/w/Harvo/Sync" << null;
    QTest::newRow("shorter than root") << "/u/Harvo" << null;
    QTest::newRow("case variant") << "/u/harvo/sync/x" << null;
    // Resolved, this would be /u/x, and its local counterpart /home/x, both outside the roots.
    QTest::newRow("dot dot") << "/u/Harvo/Sync/../../x" << null;
    QTest::newRow("dot dot deeper") << "/u/Harvo/Sync/a/../../../etc/passwd" << null;
    QTest::newRow("dot") << "/u/Harvo/Sync/./x" << null;
    QTest::newRow("empty component") << "/u/Harvo/Sync//x" << null;
    QTest::newRow("trailing slash") << "/u/Harvo/Sync/a/" << null;
    // Split at "/" this is a single harmless-looking name, but Windows takes the backslash as a
    // separator and would climb two levels.
    QTest::newRow("backslash") << "/u/Harvo/Sync/..\\..\\x" << null;
    // Joined from pieces because a plain C string would end at the zero character.
    QTest::newRow("nul") << QStringLiteral("/u/Harvo/Sync/a") + QChar(0) + QStringLiteral("b") << null;
    QTest::newRow("control") << "/u/Harvo/Sync/a\nb" << null;
    QTest::newRow("empty") << "" << null;
    QTest::newRow("relative") << "u/Harvo/Sync/x" << null;
}

void tst_SyncPathMap::remoteToLocal()
{
    QFETCH(QString, remote);
    QFETCH(QString, local);
    const SyncPathMap map(QStringLiteral("/u/Harvo/Sync"), QStringLiteral("/home/u/Sync"));
    const QString mapped = map.localPathFor(remote);
    QCOMPARE(mapped, local);
    QCOMPARE(mapped.isNull(), local.isNull());
    // containsRemote() has to agree with localPathFor() on every row: a path is contained exactly
    // when it can be mapped.
    QCOMPARE(map.containsRemote(remote), !local.isNull());
}

// The same rules hold in the other direction: SyncOld shares its first letters with the root but
// is refused, and so is a folder above the root.
void tst_SyncPathMap::localToRemote_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");

    const QString null;
    QTest::newRow("root") << "/home/u/Sync" << "/u/Harvo/Sync";
    QTest::newRow("file") << "/home/u/Sync/a/b.txt" << "/u/Harvo/Sync/a/b.txt";
    QTest::newRow("sibling folder") << "/home/u/SyncOld/a" << null;
    QTest::newRow("parent") << "/home/u" << null;
    QTest::newRow("escape") << "/home/u/Sync/../x" << null;
    // Linux file names differ by case.
    QTest::newRow("case variant") << "/home/u/sync/a" << null;
}

void tst_SyncPathMap::localToRemote()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    const SyncPathMap map(QStringLiteral("/u/Harvo/Sync"), QStringLiteral("/home/u/Sync"));
    QCOMPARE(map.remotePathFor(local), remote);
    QCOMPARE(map.remotePathFor(local).isNull(), remote.isNull());
}

// A slash at the end of either root is dropped before joining; otherwise the result would read
// Sync//a.
void tst_SyncPathMap::rootsWithTrailingSlash()
{
    const SyncPathMap map(QStringLiteral("/u/Harvo/Sync/"), QStringLiteral("/home/u/Sync/"));
    QCOMPARE(map.localPathFor(QStringLiteral("/u/Harvo/Sync/a")), QStringLiteral("/home/u/Sync/a"));
    QCOMPARE(map.remotePathFor(QStringLiteral("/home/u/Sync/a")), QStringLiteral("/u/Harvo/Sync/a"));
    // A network share keeps its leading "//".
    const SyncPathMap unc(QStringLiteral("/u/Harvo/Sync"), QStringLiteral("//server/share/Sync"));
    QCOMPARE(unc.localPathFor(QStringLiteral("/u/Harvo/Sync/a")), QStringLiteral("//server/share/Sync/a"));
}

void tst_SyncPathMap::rebase_data()
{
    QTest::addColumn<QString>("oldRoot");
    QTest::addColumn<QString>("newRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("rebased");

    QTest::newRow("file") << "/home/u/Sync" << "/dev/Sync" << "/home/u/Sync/a/b.txt" << "/dev/Sync/a/b.txt";
    // The path is the old root itself, so the result is the new root without its trailing slash.
    QTest::newRow("root") << "/home/u/Sync" << "/dev/Sync/" << "/home/u/Sync" << "/dev/Sync";
    QTest::newRow("outside") << "/home/u/Sync" << "/dev/Sync" << "/home/u/Sync2/a" << QString();
    // The path begins with the old root but resolves to /home/etc, so it must not be carried over
    // to the new one.
    QTest::newRow("escape") << "/home/u/Sync" << "/dev/Sync" << "/home/u/Sync/../../etc" << QString();
}

void tst_SyncPathMap::rebase()
{
    QFETCH(QString, oldRoot);
    QFETCH(QString, newRoot);
    QFETCH(QString, path);
    QFETCH(QString, rebased);
    QCOMPARE(HSync::rebasePath(oldRoot, newRoot, path), rebased);
    QCOMPARE(HSync::rebasePath(oldRoot, newRoot, path).isNull(), rebased.isNull());
}

void tst_SyncPathMap::pathHelpers()
{
    // The walk upwards stops below the root, which is left out: C:/S/a/b gives itself and C:/S/a.
    // For the root itself nothing remains.
    QCOMPARE(HSync::pathAndParents(QStringLiteral("C:/S/a/b"), QStringLiteral("C:/S")),
        QSet<QString>({ QStringLiteral("C:/S/a/b"), QStringLiteral("C:/S/a") }));
    QVERIFY(HSync::pathAndParents(QStringLiteral("C:/S"), QStringLiteral("C:/S")).isEmpty());
    // C:/S/a/b is dropped because C:/S/a already covers it; C:/S/c lies under neither and stays.
    QCOMPARE(HSync::outermostPaths({ QStringLiteral("C:/S/a"), QStringLiteral("C:/S/a/b"), QStringLiteral("C:/S/c") },
                 QStringLiteral("C:/S")),
        QSet<QString>({ QStringLiteral("C:/S/a"), QStringLiteral("C:/S/c") }));

    // topMissingAncestor() depends on what exists on disk, so it needs a real folder. Only a is
    // created in it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a")));
    // Of a/b/c/d.txt, a exists and b is the first part that does not, so the answer ends at b. For
    // a/x the missing part is the path itself.
    QCOMPARE(HSync::topMissingAncestor(dir.path() + QStringLiteral("/a/b/c/d.txt")), dir.path() + QStringLiteral("/a/b"));
    QCOMPARE(HSync::topMissingAncestor(dir.path() + QStringLiteral("/a/x")), dir.path() + QStringLiteral("/a/x"));
    QVERIFY(HSync::topMissingAncestor(QStringLiteral("nofolder")).isNull());
}

QTEST_GUILESS_MAIN(tst_SyncPathMap)
#include "tst_syncpathmap.moc"
