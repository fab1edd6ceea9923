/*
 * Checks that the single-instance lock tells three cases apart: taken by this caller, held by
 * another holder, or refused by the folder. Each test prepares a folder in a TempTree, tries an
 * InstanceLock there and compares the result of acquire(), and for refusals the text that explains
 * them. Read-only and full folders are made with real mounts, which need a mount namespace of the
 * test's own; where that or a mount can't be had, the case is skipped, not failed. Small guard
 * objects take the mounts away again before the temporary folders are removed.
 */
#include "instancelock.h"
#include "ownmountnamespace.h"
#include "temptree.h"

#include <QtTest>

#include <cerrno>
#include <memory>
#include <sys/mount.h>

// The single-instance guard's lock: a lock held by a live process is
// another instance; a runtime folder that refuses the lock is not.
class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void tellsHeldFromRefused_data();
    void tellsHeldFromRefused();
    void missingFolderIsRefused();
    void fullFolderIsRefused();
};

void TestInstanceLock::tellsHeldFromRefused_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("expected");
    QTest::newRow("free") << false << "nothing" << int(InstanceLock::Primary);
    QTest::newRow("left by a process that ended") << false << "stale" << int(InstanceLock::Primary);
    QTest::newRow("held") << false << "held" << int(InstanceLock::Held);
    QTest::newRow("read-only folder") << true << "nothing" << int(InstanceLock::Refused);
    // The old file cannot be taken over, and nobody holds it: no instance runs.
    QTest::newRow("read-only folder, left by a process that ended")
        << true << "stale" << int(InstanceLock::Refused);
    // A holder counts for more than a folder that can't be written: the answer is Held, not
    // Refused, so a running instance is still recognised.
    QTest::newRow("read-only folder, held") << true << "held" << int(InstanceLock::Held);
}

void TestInstanceLock::tellsHeldFromRefused()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, before);
    QFETCH(int, expected);
    TempTree tree;
    // The lock is tried in view; what was there before is put through real.
    const QString real = tree.mkdir(QStringLiteral("runtime"));
    // For writable rows both names are the same folder. For read-only rows the view is a second
    // mount of it, so a file made through `real` shows up there too.
    QString view = real;
    struct Unmount
    {
        QByteArray folder;
        // Locals are destroyed in reverse order, so the locks go first, then the mount, then the
        // tree. This also covers a QVERIFY that returns early; an empty folder name means nothing
        // was mounted.
        ~Unmount()
        {
            if (!folder.isEmpty())
                ::umount2(folder.constData(), MNT_DETACH);
        }
    } unmount;
    if (readOnly) {
        if (!testmounts::ownNamespace.refusal.isEmpty())
            QSKIP(qPrintable(testmounts::ownNamespace.refusal));
        view = tree.mkdir(QStringLiteral("runtime-view"));
        const QByteArray point = QFile::encodeName(view);
        // Done in two steps because Linux ignores the read-only flag on the first bind mount; only
        // the remount applies it.
        if (::mount(QFile::encodeName(real).constData(), point.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("cannot bind-mount (errno %1)").arg(errno)));
        // Noted between the two steps, so the mount is taken away even if the remount fails.
        unmount.folder = point;
        // Read-only even for root, unlike a folder without write bits.
        QVERIFY(::mount(nullptr, point.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    }
    const QString name = QStringLiteral("/harvo-instance-test.lock");
    std::unique_ptr<InstanceLock> holder;
    if (before == QLatin1String("stale")) {
        // What a process that was killed leaves behind.
        QFile stale(real + name);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("999999\nHarvoClient\nsomehost\n");
        stale.close();
    } else if (before == QLatin1String("held")) {
        // Taken through the writable path and kept until the test returns, so the lock is live
        // while the one below is tried.
        holder = std::make_unique<InstanceLock>(real + name);
        QCOMPARE(holder->acquire(), InstanceLock::Primary);
    }

    InstanceLock lock(view + name);
    QCOMPARE(int(lock.acquire()), expected);
    QCOMPARE(int(lock.state()), expected);
    if (expected == InstanceLock::Refused) {
        // The text has to name the path the caller asked for, not the folder behind it, along with
        // the cause.
        QVERIFY2(lock.refusal().contains(view + name), qPrintable(lock.refusal()));
        QVERIFY2(lock.refusal().contains(QStringLiteral("read-only")), qPrintable(lock.refusal()));
    } else {
        QVERIFY(lock.refusal().isEmpty());
    }
}

void TestInstanceLock::missingFolderIsRefused()
{
    TempTree tree;
    // The folder "gone" is never made in the tree, so there is no place for the lock file.
    InstanceLock lock(tree.path(QStringLiteral("gone/harvo-instance-test.lock")));
    QCOMPARE(lock.acquire(), InstanceLock::Refused);
    QVERIFY2(lock.refusal().contains(QStringLiteral("does not exist")), qPrintable(lock.refusal()));
}

void TestInstanceLock::fullFolderIsRefused()
{
    if (!testmounts::ownNamespace.refusal.isEmpty())
        QSKIP(qPrintable(testmounts::ownNamespace.refusal));
    TempTree tree;
    const QString folder = tree.mkdir(QStringLiteral("full"));
    const QByteArray point = QFile::encodeName(folder);
    // A tiny file system of its own can be filled quickly and leaves the real disk alone.
    if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs (errno %1)").arg(errno)));
    struct Unmount
    {
        QByteArray folder;
        ~Unmount() { ::umount2(folder.constData(), MNT_DETACH); }
    } unmount { point };
    // Filled to the last byte: a new file can still be made, but not written.
    QFile filler(folder + QStringLiteral("/filler"));
    // Unbuffered, so that write() itself reports the full disk and the loops below can end; a
    // buffer would take the bytes and fail only later.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Blocks of 4096 fill most of the 64k in at most 16 writes; the single bytes then use up
    // whatever is left of the last one.
    while (filler.write(QByteArray(4096, 'f')) > 0) { }
    while (filler.write(QByteArray(1, 'f')) > 0) { }
    filler.close();

    InstanceLock lock(folder + QStringLiteral("/harvo-instance-test.lock"));
    QCOMPARE(lock.acquire(), InstanceLock::Refused);
    QVERIFY2(lock.refusal().contains(QStringLiteral("no free space")), qPrintable(lock.refusal()));
    // The lock file could be created but not written, so the refusal must also remove it.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/harvo-instance-test.lock")));
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
