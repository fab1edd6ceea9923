/*
 * Checks a set of exclude patterns held in memory by folder id, together with the matcher that
 * answers whether a path is excluded. Patterns may be added before makeExcluder(), but nothing
 * matches until it has been called; after that, adding, removing, replacing and restoring act on
 * the map and the matcher alike. Each test builds its own set, and no database is involved.
 */
#include "folders/mountpointexcludes.h"

#include <QtTest>

class tst_MountpointExcludes : public QObject
{
    Q_OBJECT

private slots:
    void nothingIsExcludedBeforeTheExcluder();
    void everyKeyExcludesEverywhere();
    void failedRemovalIsUndone();
};

void tst_MountpointExcludes::nothingIsExcludedBeforeTheExcluder()
{
    MountpointExcludes excludes;
    // The sync folder may be added before the first start.
    excludes.add(-1, QStringLiteral("/home/u/Sync"));
    QVERIFY(!excludes.isExcluded(QStringLiteral("/home/u/Sync/a")));
    QCOMPARE(excludes.patterns().values(-1), QStringList({ "/home/u/Sync" }));

    excludes.makeExcluder();
    // The new map takes the place of the old one entirely, so the sync folder added under -1 is
    // gone too.
    excludes.replace({ { 4, QStringLiteral("/home/u/docs/tmp") } });
    QVERIFY(excludes.isExcluded(QStringLiteral("/home/u/docs/tmp/x")));
    QVERIFY(!excludes.patterns().contains(-1));
}

void tst_MountpointExcludes::everyKeyExcludesEverywhere()
{
    MountpointExcludes excludes;
    excludes.makeExcluder();
    excludes.add(2, QStringLiteral("/home/u/music/live"));
    excludes.add(2, QStringLiteral("/home/u/music/live"));
    excludes.add(-1, QStringLiteral("/var/cache"));
    excludes.compile(QStringLiteral("/home/u/.harvo"));

    QVERIFY(excludes.isExcluded(QStringLiteral("/home/u/music/live/a.mp3")));
    QVERIFY(excludes.isExcluded(QStringLiteral("/home/u/.harvo/db")));
    // Compiled only: the database's own folder is no pattern to store.
    const QMultiMap<int, QString> stored = excludes.stored();
    // Repeats are kept: two under 2 and one under -1 make three. The path given to compile()
    // excludes files but is not counted.
    QCOMPARE(stored.size(), 3);
    QCOMPARE(stored.values(2).size(), 2);
    QCOMPARE(stored.value(-1), QStringLiteral("/var/cache"));

    excludes.remove(-1, QStringLiteral("/var/cache"));
    QVERIFY(!excludes.isExcluded(QStringLiteral("/var/cache/x")));
    QCOMPARE(excludes.stored().size(), 2);
}

void tst_MountpointExcludes::failedRemovalIsUndone()
{
    MountpointExcludes excludes;
    excludes.makeExcluder();
    excludes.add(3, QStringLiteral("/data/a"));
    excludes.add(3, QStringLiteral("/data/b"));
    // Taken before the removals, since restore() needs the former map to know which of the paths
    // were really there.
    const HExcluder::HExcludes before = excludes.patterns();
    const QStringList paths({ "/data/a", "/data/never" });
    for (const QString &path : paths)
        excludes.remove(3, path);
    QVERIFY(!excludes.isExcluded(QStringLiteral("/data/a/x")));

    // Only paths found in the earlier map come back. "/data/never" was in the list of removals but
    // had never been a pattern, so it must not start to exclude anything now.
    excludes.restore(before, 3, paths);
    QCOMPARE(excludes.patterns(), before);
    QVERIFY(excludes.isExcluded(QStringLiteral("/data/a/x")));
    QVERIFY(!excludes.isExcluded(QStringLiteral("/data/never/x")));

    excludes.cover(7);
    QVERIFY(excludes.isCovered(7));
    // The result tells whether the folder was covered until now: true the first time, false once
    // there is nothing left to take away.
    QVERIFY(excludes.uncover(7));
    QVERIFY(!excludes.uncover(7));
}

QTEST_GUILESS_MAIN(tst_MountpointExcludes)
#include "tst_mountpointexcludes.moc"
