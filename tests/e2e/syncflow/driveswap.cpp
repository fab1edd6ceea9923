// Another drive in the sync folder's place (swapped while the client is
// off, or while it runs) is not the synced folder because it holds a few of
// the known names: nothing is applied either way until it holds the synced
// tree, and nothing is deleted on the service. A sync database damaged
// inside is set aside and made anew.
#include "scenarios.h"

#include "ownmountnamespace.h"
#include "syncharness.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

#include <cerrno>
#include <sys/mount.h>

namespace syncscenarios {

namespace {

QList<QByteArray> firstVersions()
{
    QList<QByteArray> versions;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        versions << QByteArray("the first version of ") + name + '\n';
    return versions;
}

QString md5OfBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool mountDrive(const QString &at)
{
    return ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=16m") == 0;
}

bool unmountDrive(const QString &at)
{
    return ::umount2(QFile::encodeName(at).constData(), MNT_DETACH) == 0;
}

bool moveDrive(const QString &from, const QString &to)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_MOVE,
               nullptr)
        == 0;
}

// Copies a tree with its files' modification times, hidden files too, as a
// user's copy onto another drive keeps them.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(
        from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
            continue;
        }
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        if (!QFile::copy(path, target))
            return false;
        QFile copy(target);
        if (!copy.open(QIODevice::ReadWrite)
            || !copy.setFileTime(it.fileInfo().lastModified(), QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

// Names in the folder besides the sync folder's own state file.
QStringList entriesIn(const QString &root)
{
    QStringList names;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String("/.harvoboxsyncstate")))
            names << path.mid(root.size());
    }
    names.sort();
    return names;
}

// The client stops before the drives go, so that it never sees the folder below them.
struct Drives
{
    SyncHarness &sync;
    QString root, kept;
    ~Drives()
    {
        sync.stop();
        while (unmountDrive(root)) { }
        unmountDrive(kept);
    }
};

constexpr const char *kWaits = "Nothing is deleted: sync waits until the synced files are back";
constexpr const char *kLooksAgain = "Sync root refused.. looking again in 10s";

// The folder was refused, looked at again 10 s later, and neither side was changed.
void expectRefusedTwice(
    SyncHarness &sync, const QMap<QString, QString> &held, const QStringList &folder, const QString &tag)
{
    const auto refused = [&sync] { return sync.home.log().count(kWaits); };
    const auto looks = [&sync] { return sync.home.log().count(kLooksAgain); };
    const int refusedBefore = refused();
    const int looksBefore = looks();
    QTRY_VERIFY2_WITH_TIMEOUT(
        refused() > refusedBefore, qPrintable(QStringLiteral("%1\n%2").arg(tag, sync.report())), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(looks() >= looksBefore + 2 && refused() > refusedBefore,
        qPrintable(QStringLiteral("%1\n%2").arg(tag, sync.report())), 60000);
    QVERIFY2(sync.held() == held, qPrintable(QStringLiteral("%1\n%2").arg(tag, sync.report())));
    QVERIFY2(entriesIn(sync.root) == folder,
        qPrintable(QStringLiteral("%1: %2\n%3")
                       .arg(tag, entriesIn(sync.root).join(QLatin1Char(' ')), sync.report())));
}

} // namespace

void otherDriveWithKnownNames(SyncHarness &sync)
{
    const QString root = sync.home.path(QStringLiteral("Sync"));
    const QString kept = sync.home.path(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(kept));
    if (!testmounts::ownNamespace.refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(testmounts::ownNamespace.refusal));
    Drives drives { sync, root, kept };
    if (!mountDrive(root))
        SKIP_UNLESS_ROOT(
            qPrintable(QStringLiteral("a tmpfs cannot be mounted here (errno %1)").arg(errno)));
    sync.setUpStandardTree(root);
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QString> before = sync.held();
    QCOMPARE(before.size(), 6);

    // While the client is off, the synced drive goes and another takes its
    // place, holding a name the database knows.
    sync.stop();
    QVERIFY(moveDrive(root, kept));
    struct Case
    {
        const char *tag;
        std::function<bool()> fill;
        QStringList entries;
    };
    const QList<Case> cases {
        { "a known folder", [&] { return QDir().mkpath(root + QStringLiteral("/A")); }, { "/A" } },
        // The very file that was synced, times and all.
        { "a known file with the same bytes",
            [&] {
                return copyTree(kept + QStringLiteral("/A"), root + QStringLiteral("/A"))
                    && QFile::remove(root + QStringLiteral("/A/a2"));
            },
            { "/A", "/A/a1" } },
        { "a known file with other bytes",
            [&] {
                writeFile(root + QStringLiteral("/B/b1"), "another drive's b1\n");
                return true;
            },
            { "/B", "/B/b1" } },
    };
    for (const Case &c : cases) {
        QVERIFY(mountDrive(root));
        QVERIFY2(c.fill(), c.tag);
        sync.start();
        if (QTest::currentTestFailed())
            return;
        expectRefusedTwice(sync, before, c.entries, QLatin1String(c.tag));
        if (QTest::currentTestFailed())
            return;
        sync.stop();
        QVERIFY(unmountDrive(root));
    }

    // The synced drive back: compared as before, nothing lost, and watched.
    QVERIFY(moveDrive(kept, root));
    sync.restartConfirmed();
    if (QTest::currentTestFailed())
        return;
    sync.converge();
    QCOMPARE(sync.held(), before);
    QCOMPARE(sync.folder(), before);
    QCOMPARE(sync.lost(firstVersions()), QStringList());
    sync.write(QStringLiteral("A/a3"), "written once the synced drive was back\n");
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.held().contains(QStringLiteral("/A/a3")), qPrintable(sync.report()), 120000);
}

void emptyDriveWhileRunning(SyncHarness &sync)
{
    const QString root = sync.home.path(QStringLiteral("Sync"));
    const QString copy = sync.home.path(QStringLiteral("copy"));
    QVERIFY(QDir().mkpath(root));
    if (!testmounts::ownNamespace.refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(testmounts::ownNamespace.refusal));
    Drives drives { sync, root, QString() };
    if (!mountDrive(root))
        SKIP_UNLESS_ROOT(
            qPrintable(QStringLiteral("a tmpfs cannot be mounted here (errno %1)").arg(errno)));
    sync.setUpStandardTree(root);
    if (QTest::currentTestFailed())
        return;
    QList<QByteArray> versions = firstVersions();
    QMap<QString, QString> expected = sync.held();
    QCOMPARE(expected.size(), 6);
    // The user's copy of the folder, kept elsewhere.
    QVERIFY(copyTree(root, copy));
    sync.settle();

    // The drive is pulled and an empty one takes its place while the client runs.
    const QByteArray lostWatch = "Lost the watch of " + QFile::encodeName(root);
    const int lost = sync.home.log().count(lostWatch);
    QVERIFY(unmountDrive(root));
    QVERIFY(mountDrive(root));
    QTRY_VERIFY2_WITH_TIMEOUT(sync.home.log().count(lostWatch) > lost, qPrintable(sync.report()), 30000);
    // Another device changes the service right after: a new file in a known
    // folder, an edit of a known file, a new folder in a known one.
    const QByteArray added = "made on the service after the drive was swapped\n";
    const QByteArray edited = "B/b1 as edited on the service after the swap\n";
    QVERIFY(sync.put(QStringLiteral("/A/remote-new"), added));
    QVERIFY(sync.put(QStringLiteral("/B/b1"), edited));
    QVERIFY(sync.mkdir(QStringLiteral("/C/Sub")));
    versions << added << edited;
    expected.insert(QStringLiteral("/A/remote-new"), md5OfBytes(added));
    expected.insert(QStringLiteral("/B/b1"), md5OfBytes(edited));
    expectRefusedTwice(sync, expected, QStringList(), QStringLiteral("empty drive"));
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    QCOMPARE(sync.held(), expected);
    QCOMPARE(entriesIn(root), QStringList());

    // The user copies the folder onto the new drive, with one file edited
    // there meanwhile: the synced tree is back, and the edited file is a
    // conflict (both versions stay), not an upload over the service's.
    const QByteArray otherBytes = "A/a2 as the copy holds it, edited elsewhere\n";
    writeFile(copy + QStringLiteral("/A/a2"), otherBytes);
    versions << otherBytes;
    QVERIFY(copyTree(copy, root));
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().contains("Sync root is back"), qPrintable(sync.report()), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(sync.folder() == sync.held() && sync.held().size() == expected.size() + 1,
        qPrintable(sync.report()), 180000);
    // The first B/b1 was replaced by the other device's edit: a revision now.
    QVERIFY2(sync.lost(versions, true).isEmpty(),
        qPrintable(sync.lost(versions, true).join(QLatin1Char(' ')) + QLatin1Char('\n') + sync.report()));
    QMap<QString, QString> held = sync.held();
    QCOMPARE(held.value(QStringLiteral("/A/a2")), md5OfBytes(otherBytes));
    held.remove(QStringLiteral("/A/a2"));
    expected.remove(QStringLiteral("/A/a2"));
    QStringList extra;
    for (const QString &path : held.keys()) {
        if (!expected.contains(path))
            extra << path;
    }
    QCOMPARE(extra.size(), 1);
    QVERIFY2(extra.first().startsWith(QLatin1String("/A/a2")), qPrintable(extra.first()));
    QCOMPARE(held.value(extra.first()), md5OfBytes(firstVersions().at(1)));
    held.remove(extra.first());
    QCOMPARE(held, expected);
    QVERIFY(QFileInfo(root + QStringLiteral("/C/Sub")).isDir());

    // Watched again on the new drive.
    sync.write(QStringLiteral("A/a3"), "written on the new drive\n");
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.held().contains(QStringLiteral("/A/a3")), qPrintable(sync.report()), 120000);
}

void corruptDatabaseInside(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    QList<QByteArray> versions = firstVersions();
    QMap<QString, QString> expected = sync.held();
    QSettings ini(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    const QString database = ini.value(QStringLiteral("sync/dbpath"),
                                    sync.home.path(QStringLiteral("data/Harvo/HarvoClient/db/dlsq.db")))
                                 .toString();
    sync.stop();
    QVERIFY2(QFileInfo(database).isFile(), qPrintable(database));

    // 8 KiB of noise behind the first page: the file still opens as a
    // database, and its tables read as empty or fail.
    {
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY2(file.size() >= 3 * 4096, qPrintable(QString::number(file.size())));
        QByteArray noise(8192, Qt::Uninitialized);
        QRandomGenerator random(59);
        for (char &byte : noise)
            byte = char(random.bounded(256));
        QVERIFY(file.seek(4096));
        QCOMPARE(file.write(noise), qint64(noise.size()));
    }
    const QByteArray local = "written while the database was damaged\n";
    const QByteArray remote = "made on the service while the database was damaged\n";
    sync.write(QStringLiteral("A/local-new"), local);
    QVERIFY(sync.put(QStringLiteral("/B/remote-new"), remote));
    versions << local << remote;
    expected.insert(QStringLiteral("/A/local-new"), md5OfBytes(local));
    expected.insert(QStringLiteral("/B/remote-new"), md5OfBytes(remote));

    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(sync.home.log().contains("Rebuilding it from the sync folder and the service"),
        qPrintable(sync.report()), 60000);
    QVERIFY(!sync.home.log().contains("Missing root folder in cache"));
    sync.converge();
    QCOMPARE(sync.held(), expected);
    QCOMPARE(sync.folder(), expected);
    QCOMPARE(sync.lost(versions), QStringList());
    // The damaged file is kept beside the new one.
    const QStringList aside
        = QDir(QFileInfo(database).path())
              .entryList({ QFileInfo(database).fileName() + QStringLiteral(".broken-*") });
    QVERIFY2(
        aside.filter(QRegularExpression(QStringLiteral("-(wal|shm|journal)$"))).size() == aside.size() - 1,
        qPrintable(aside.join(QLatin1Char(' '))));
}

} // namespace syncscenarios
