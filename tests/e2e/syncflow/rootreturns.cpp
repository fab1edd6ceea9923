// A sync folder that goes away while the client runs (renamed, its drive
// unmounted) and comes back must be synced again without a restart; a sync
// database that is broken or gone must not stop sync for good.
#include "scenarios.h"

#include "ownmountnamespace.h"
#include "syncharness.h"

#include <QFileInfo>

#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace syncscenarios {

namespace {

QList<QByteArray> standardVersions()
{
    QList<QByteArray> versions;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        versions << QByteArray("the first version of ") + name + '\n';
    return versions;
}

bool moveMount(const QString &from, const QString &to)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_MOVE,
               nullptr)
        == 0;
}

// Within one arrival of a change, not only after the next full look at both
// sides, which comes minutes later.
constexpr int kArrivalMs = 60000;

// The folder is gone while both sides change; once it is back, each side's
// change reaches the other and nothing else moves.
void awayAndBack(SyncHarness &sync, const std::function<bool()> &away, const std::function<bool()> &back,
    const QString &tag, QList<QByteArray> *versions, bool whileStopped = false)
{
    const QMap<QString, QString> before = sync.held();
    const QByteArray missing = "The sync folder " + QFile::encodeName(sync.root) + " is missing";
    const int told = sync.home.log().count(missing);
    if (whileStopped)
        sync.stop();
    QVERIFY(away());
    QVERIFY(!QFileInfo::exists(sync.root));
    if (whileStopped) {
        sync.start();
        if (QTest::currentTestFailed())
            return;
    }
    const QByteArray remote = "made on the service while the folder was away, " + tag.toUtf8() + '\n';
    QVERIFY(sync.put(QStringLiteral("/B/remote-") + tag, remote));
    *versions << remote;
    // The client sees the folder gone, by its watch or by the change it cannot apply.
    QTRY_VERIFY2_WITH_TIMEOUT(sync.home.log().count(missing) > told, qPrintable(sync.report()), 30000);
    sync.settle();
    // Nothing of the service was taken for deleted meanwhile.
    QVERIFY2(sync.held().size() == before.size() + 1, qPrintable(sync.report()));

    QVERIFY(back());
    QVERIFY(QFileInfo(sync.root).isDir());
    const QByteArray local = "written after the folder came back, " + tag.toUtf8() + '\n';
    sync.write(QStringLiteral("A/local-") + tag, local);
    *versions << local;
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held().contains(QStringLiteral("/A/local-") + tag)
            && sync.folder().contains(QStringLiteral("/B/remote-") + tag),
        qPrintable(sync.report()), kArrivalMs);
    sync.converge(kArrivalMs);
    QMap<QString, QString> expected = before;
    expected.insert(QStringLiteral("/B/remote-") + tag,
        QString::fromLatin1(QCryptographicHash::hash(remote, QCryptographicHash::Md5).toHex()));
    expected.insert(QStringLiteral("/A/local-") + tag,
        QString::fromLatin1(QCryptographicHash::hash(local, QCryptographicHash::Md5).toHex()));
    QCOMPARE(sync.held(), expected);
    QCOMPARE(sync.folder(), expected);
}

} // namespace

void rootReturns(SyncHarness &sync)
{
    // The folder lies on a drive of its own, so that the drive can go and
    // come back too.
    const QString drive = sync.home.path(QStringLiteral("drive"));
    const QString kept = sync.home.path(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(drive) && QDir().mkpath(kept));
    // Decided before any program runs: a skip never stands for a case that ran.
    if (!testmounts::ownNamespace.refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(testmounts::ownNamespace.refusal));
    if (::mount("tmpfs", QFile::encodeName(drive).constData(), "tmpfs", 0, "size=16m") != 0)
        SKIP_UNLESS_ROOT(
            qPrintable(QStringLiteral("a tmpfs cannot be mounted here (errno %1)").arg(errno)));
    struct Unmount
    {
        SyncHarness &sync;
        QString drive, kept;
        ~Unmount()
        {
            sync.stop();
            ::umount2(QFile::encodeName(kept).constData(), MNT_DETACH);
            ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH);
        }
    } unmount { sync, drive, kept };

    const QString root = drive + QStringLiteral("/Sync");
    sync.setUpStandardTree(root);
    if (QTest::currentTestFailed())
        return;
    QList<QByteArray> versions = standardVersions();

    const QString aside = drive + QStringLiteral("/Sync-aside");
    awayAndBack(
        sync, [&] { return QDir().rename(root, aside); }, [&] { return QDir().rename(aside, root); },
        QStringLiteral("renamed"), &versions);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sync.lost(versions), QStringList());
    // Away when the client starts, back a while later.
    awayAndBack(
        sync, [&] { return QDir().rename(root, aside); }, [&] { return QDir().rename(aside, root); },
        QStringLiteral("at-start"), &versions, true);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sync.lost(versions), QStringList());

    // The drive is unmounted and mounted again, with everything on it.
    awayAndBack(
        sync, [&] { return moveMount(drive, kept); }, [&] { return moveMount(kept, drive); },
        QStringLiteral("unmounted"), &versions);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sync.lost(versions), QStringList());
}

namespace {

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString syncDatabase(SyncHarness &sync)
{
    QSettings ini(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    return ini
        .value(QStringLiteral("sync/dbpath"),
            sync.home.path(QStringLiteral("data/Harvo/HarvoClient/db/dlsq.db")))
        .toString();
}

// Another program holds SQLite's write lock on the file (its lock bytes, as
// SQLite itself takes them): nobody else may read it until it lets go.
struct ForeignLock
{
    int fd = -1;
    explicit ForeignLock(const QString &path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000000;
        lock.l_len = 512;
        if (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~ForeignLock() { release(); }
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

} // namespace

void brokenDatabase(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    QList<QByteArray> versions = standardVersions();
    QMap<QString, QString> expected = sync.held();
    const QString database = syncDatabase(sync);
    QVERIFY2(QFileInfo(database).isFile(), qPrintable(database));

    // Broken while the client is stopped, each in its own way; the client is
    // told, makes it anew from both sides and deletes nothing.
    struct Case
    {
        const char *tag;
        std::function<bool(const QString &)> breakIt;
    };
    const QList<Case> cases {
        { "truncated", [](const QString &path) { return QFile::resize(path, 0); } },
        { "corrupt",
            [](const QString &path) {
                QFile file(path);
                if (!file.open(QIODevice::ReadWrite) || file.size() < 4096)
                    return false;
                // The header and the first page's b-tree are overwritten.
                return file.write(QByteArray(200, '\x5a')) == 200;
            } },
        { "deleted", [](const QString &path) { return QFile::remove(path); } },
        // What a file the client may not read is to it (the tests run as
        // root, who reads every file): a path that opens as no database at all.
        { "unreadable",
            [](const QString &path) { return QFile::remove(path) && QDir().mkpath(path + "/x"); } },
    };
    for (const Case &c : cases) {
        const QString tag = QLatin1String(c.tag);
        sync.stop();
        QVERIFY2(c.breakIt(database), c.tag);
        const QByteArray local = "written while the database was " + tag.toUtf8() + '\n';
        const QByteArray remote = "made on the service while the database was " + tag.toUtf8() + '\n';
        sync.write(QStringLiteral("A/local-") + tag, local);
        QVERIFY(sync.put(QStringLiteral("/B/remote-") + tag, remote));
        versions << local << remote;
        expected.insert(QStringLiteral("/A/local-") + tag, md5Of(local));
        expected.insert(QStringLiteral("/B/remote-") + tag, md5Of(remote));

        const int rebuilt = sync.home.log().count("Rebuilding it from the sync folder and the service");
        const int told = sync.home.log().count("Notification Sync is checking all files");
        sync.start();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(
            sync.home.log().count("Rebuilding it from the sync folder and the service") > rebuilt,
            qPrintable(QStringLiteral("%1\n%2").arg(tag, sync.report())), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(sync.home.log().count("Notification Sync is checking all files") > told,
            qPrintable(sync.report()), 30000);
        sync.converge();
        QVERIFY2(sync.held() == expected, qPrintable(QStringLiteral("%1\n%2").arg(tag, sync.report())));
        QCOMPARE(sync.folder(), expected);
        QCOMPARE(sync.lost(versions), QStringList());
    }
    // What could not be read is kept for a look, not deleted.
    QCOMPARE(QDir(QFileInfo(database).path())
                 .entryList({ QFileInfo(database).fileName() + QStringLiteral(".broken-*") })
                 .size(),
        2);

    // Locked by another program: sync waits, says so, tries again at growing
    // intervals and starts once the lock is gone.
    sync.stop();
    ForeignLock lock(database);
    QVERIFY(lock.fd >= 0);
    const QByteArray remote = "made on the service while the database was locked\n";
    QVERIFY(sync.put(QStringLiteral("/B/remote-locked"), remote));
    versions << remote;
    expected.insert(QStringLiteral("/B/remote-locked"), md5Of(remote));
    const int stopped = sync.home.log().count("Notification Sync has stopped");
    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().count("Notification Sync has stopped") > stopped, qPrintable(sync.report()), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().contains("Trying again in 20 s"), qPrintable(sync.report()), 90000);
    QVERIFY(sync.home.log().contains("Trying again in 10 s"));
    QVERIFY(QFileInfo(database).isFile());
    lock.release();
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().contains("Sync starts again after"), qPrintable(sync.report()), 90000);
    sync.converge();
    QCOMPARE(sync.held(), expected);
    QCOMPARE(sync.folder(), expected);
    QCOMPARE(sync.lost(versions), QStringList());
}

} // namespace syncscenarios
