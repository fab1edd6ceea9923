// A sync folder that is not the one that was synced (a new, empty drive
// mounted in its place, or every file and the state file gone) must wipe
// nothing: the service keeps every file, the user is told, and sync goes on
// by itself once the synced files are back.
#include "scenarios.h"

#include "ownmountnamespace.h"
#include "syncharness.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>

namespace syncscenarios {

namespace {

const QList<QByteArray> standardVersions()
{
    QList<QByteArray> versions;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        versions << QByteArray("the first version of ") + name + '\n';
    return versions;
}

bool mountTmpfs(const QString &at)
{
    return ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=16m") == 0;
}

bool moveMount(const QString &from, const QString &to)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_MOVE,
               nullptr)
        == 0;
}

// The client is stopped before the mounts go, so that it never sees the
// folder below them.
struct MountGuard
{
    SyncHarness &sync;
    QStringList points;
    ~MountGuard()
    {
        sync.stop();
        for (auto it = points.crbegin(); it != points.crend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    }
};

// The sync folder was refused as the one that was synced: nothing went to
// the service, and the user was told.
void expectRefusedAndTold(SyncHarness &sync, const QMap<QString, QString> &before)
{
    // The first confirmation after the start refuses it at once.
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().contains("holds none of the synced files"), qPrintable(sync.report()), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(sync.home.log().contains("SyncState Problem"), 30000);
    // A second look, 10 s later, still refuses.
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().count("Not confirming: The sync folder") >= 2, qPrintable(sync.report()), 60000);
    QCOMPARE(sync.held(), before);
    // Nor was anything of the service brought into the folder in its place.
    QCOMPARE(sync.folder(), (QMap<QString, QString>()));
}

// Back: the folder is compared again, both sides agree, and a change made
// in it afterwards goes up (the folder is watched again).
void expectResumed(SyncHarness &sync, const QMap<QString, QString> &before)
{
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().contains("Sync root is back"), qPrintable(sync.report()), 60000);
    sync.converge();
    QCOMPARE(sync.held(), before);
    sync.write(QStringLiteral("A/a3"), "written after the return\n");
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.held().contains(QStringLiteral("/A/a3")), qPrintable(sync.report()), 120000);
    sync.converge();
}

} // namespace

void replacedDrive(SyncHarness &sync)
{
    if (!testmounts::ownNamespace.refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(testmounts::ownNamespace.refusal));
    const QString root = sync.home.path(QStringLiteral("Sync"));
    const QString kept = sync.home.path(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(kept));
    MountGuard mounts { sync, {} };
    if (!mountTmpfs(root))
        SKIP_UNLESS_ROOT(
            qPrintable(QStringLiteral("a tmpfs cannot be mounted here (errno %1)").arg(errno)));
    mounts.points << root;
    sync.setUpStandardTree(root);
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QString> before = sync.held();
    QCOMPARE(before.size(), 6);
    sync.stop();

    // The synced drive goes elsewhere; a new, empty one is mounted in its place.
    QVERIFY(moveMount(root, kept));
    mounts.points.prepend(kept);
    QVERIFY(mountTmpfs(root));
    QVERIFY(QDir(root).isEmpty());
    sync.start();
    if (QTest::currentTestFailed())
        return;
    expectRefusedAndTold(sync, before);
    if (QTest::currentTestFailed())
        return;

    // The synced drive returns to its place while the client runs.
    QVERIFY(::umount2(QFile::encodeName(root).constData(), MNT_DETACH) == 0);
    QVERIFY(moveMount(kept, root));
    mounts.points.removeAll(kept);
    expectResumed(sync, before);
    QCOMPARE(sync.lost(standardVersions()), QStringList());
}

void stateFileGone(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QString> before = sync.held();
    QCOMPARE(before.size(), 6);
    QVERIFY(QFileInfo::exists(sync.local(QStringLiteral(".harvoboxsyncstate"))));
    sync.stop();

    // Every file and the state file are gone; the folder itself is there, empty.
    const QString kept = sync.home.path(QStringLiteral("kept"));
    QVERIFY(QDir().rename(sync.root, kept));
    QVERIFY(QDir().mkpath(sync.root));
    sync.start();
    if (QTest::currentTestFailed())
        return;
    expectRefusedAndTold(sync, before);
    if (QTest::currentTestFailed())
        return;

    // Everything comes back at once, state file included, while the client runs.
    QVERIFY2(::renameat2(AT_FDCWD, QFile::encodeName(kept).constData(), AT_FDCWD,
                 QFile::encodeName(sync.root).constData(), RENAME_EXCHANGE)
            == 0,
        qPrintable(QStringLiteral("errno %1").arg(errno)));
    expectResumed(sync, before);
    QCOMPARE(sync.lost(standardVersions()), QStringList());
}

} // namespace syncscenarios
