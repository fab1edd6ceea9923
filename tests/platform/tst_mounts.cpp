/*
 * Checks how paths are matched to mounts and how a mount's drive kind is found. Before each test
 * init() writes a mount table and a small sysfs tree into a temporary folder and points the
 * platform functions at them, so the expected kinds do not depend on the machine. Both overrides
 * hold for the whole process until they are set to an empty path. The isMountPoint() checks ask
 * about real paths such as "/" and "/proc".
 */
#include "mounts.h"
#include "temptree.h"

#include <QtTest>

using platform::DriveKind;

class TestMounts : public QObject
{
    Q_OBJECT
private:
    TempTree tree;

    void writeTable(const QByteArray &table)
    {
        platform::setMountInfoPath(tree.write(QStringLiteral("mountinfo"), table));
    }

private slots:
    // Runs before each test, which also undoes the table paths that unknownWithoutTableOrPath()
    // and systemTableHasRoot() set.
    void init()
    {
        // Eleven lines are valid; the garbage line and the empty one must be skipped. The mount
        // point is the fifth field, and the file system type and the source follow the lone dash.
        // A space in a mount point is written as a backslash and 040. /mnt/nas is there twice,
        // first as nfs4 and later as tmpfs.
        writeTable("21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                   "30 21 0:40 / /mnt/nas rw - nfs4 nas.local:/export rw\n"
                   "31 21 0:41 / /mnt/share rw - cifs //fileserver/share rw\n"
                   "32 21 0:42 / /mnt/ssh rw - fuse.sshfs me@host:/home rw\n"
                   "33 21 0:43 / /mnt/guest rw - 9p hostshare rw\n"
                   "34 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
                   "35 21 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                   "36 21 259:2 / /data rw - ext4 /dev/nvme0n1p2 rw\n"
                   "37 21 0:44 / /media/dvd ro - udf /dev/loop3 ro\n"
                   "38 21 0:45 / /mnt/nas rw - tmpfs tmpfs rw\n"
                   "39 21 0:46 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                   "garbage line\n"
                   "\n");
        // Only whole disks have a "removable" file here. The mounts are of partitions, so sdb1 has
        // to be led back to sdb, and nvme0n1p2 to nvme0n1, where the suffix is "p2" and not just
        // the digit.
        const QString sys = tree.root() + QStringLiteral("/sys");
        tree.write(QStringLiteral("sys/block/sda/removable"), "0\n");
        tree.write(QStringLiteral("sys/block/sdb/removable"), "1\n");
        tree.write(QStringLiteral("sys/block/nvme0n1/removable"), "0\n");
        platform::setSysfsRoot(sys);
    }

    void cleanupTestCase()
    {
        // The overrides point into the temporary tree, which goes away with the test object.
        platform::setMountInfoPath({});
        platform::setSysfsRoot({});
    }

    void parsesTableSkippingBadLines()
    {
        const QList<platform::MountEntry> entries = platform::mountEntries();
        // Thirteen lines go in and two are dropped. Index 6 is the seventh valid line, the USB
        // stick, whose escaped space must come out decoded.
        QCOMPARE(entries.size(), 11);
        QCOMPARE(entries.at(6).mountPoint, QStringLiteral("/media/usb stick"));
        QCOMPARE(entries.at(6).source, QStringLiteral("/dev/sdb1"));
        QCOMPARE(entries.at(6).fsType, QStringLiteral("vfat"));
    }

    void kindOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mountPoint");
        // The enum travels as an int, which QTest can store and print without a registered type.
        QTest::addColumn<int>("kind");
        QTest::newRow("root disk") << "/home/user/file"
                                   << "/" << int(DriveKind::Fixed);
        QTest::newRow("nfs") << "/mnt/share/a/b"
                             << "/mnt/share" << int(DriveKind::Remote);
        QTest::newRow("sshfs") << "/mnt/ssh/x"
                               << "/mnt/ssh" << int(DriveKind::Remote);
        QTest::newRow("9p") << "/mnt/guest"
                            << "/mnt/guest" << int(DriveKind::Remote);
        QTest::newRow("gvfs") << "/run/user/1000/gvfs/smb-share:server=nas,share=x/f"
                              << "/run/user/1000/gvfs" << int(DriveKind::Remote);
        QTest::newRow("cd by device") << "/media/cd/setup.exe"
                                      << "/media/cd" << int(DriveKind::Optical);
        // The source is /dev/loop3 and not a disc drive, so the kind has to come from the udf file
        // system type.
        QTest::newRow("udf") << "/media/dvd/v"
                             << "/media/dvd" << int(DriveKind::Optical);
        // The source is /dev/sdb1, and the 1 in sys/block/sdb/removable makes it Removable.
        QTest::newRow("usb partition") << "/media/usb stick/f"
                                       << "/media/usb stick" << int(DriveKind::Removable);
        QTest::newRow("nvme partition") << "/data/x"
                                        << "/data" << int(DriveKind::Fixed);
        // "/database" starts with the text "/data" but is not below it, so matching goes by whole
        // path parts and falls back to "/".
        QTest::newRow("prefix is not a parent") << "/database"
                                                << "/" << int(DriveKind::Fixed);
        // The later tmpfs line hides the nfs4 one on the same point, so the answer is Fixed;
        // taking the first match would give Remote.
        QTest::newRow("over-mounted point") << "/mnt/nas/y"
                                            << "/mnt/nas" << int(DriveKind::Fixed);
        // The path is cleaned to /mnt/ssh/z before the lookup. Matched as it stands, it would land
        // on /mnt/share.
        QTest::newRow("dot dot") << "/mnt/share/../ssh/z"
                                 << "/mnt/ssh" << int(DriveKind::Remote);
    }

    void kindOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, mountPoint);
        QFETCH(int, kind);
        QCOMPARE(platform::mountForPath(path).mountPoint, mountPoint);
        QCOMPARE(int(platform::driveKind(path)), kind);
    }

    void unknownWithoutTableOrPath()
    {
        QCOMPARE(int(platform::driveKind(QString())), int(DriveKind::Unknown));
        // A table that cannot be read gives an empty list, and without entries no path has a known
        // kind.
        platform::setMountInfoPath(tree.path(QStringLiteral("missing")));
        QVERIFY(platform::mountEntries().isEmpty());
        QCOMPARE(int(platform::driveKind(QStringLiteral("/home"))), int(DriveKind::Unknown));
    }

    void mountPoints()
    {
        QVERIFY(platform::isMountPoint(QStringLiteral("/")));
        // An ordinary folder, a file, a missing path and an empty one all give a plain false.
        QVERIFY(!platform::isMountPoint(tree.root()));
        QVERIFY(!platform::isMountPoint(tree.path(QStringLiteral("mountinfo"))));
        QVERIFY(!platform::isMountPoint(tree.path(QStringLiteral("missing"))));
        QVERIFY(!platform::isMountPoint(QString()));
        const QString link = tree.path(QStringLiteral("rootlink"));
        QVERIFY(QFile::link(QStringLiteral("/"), link));
        // The link leads to "/", which is a mount point, but the question is about the link
        // itself, so it is not followed.
        QVERIFY(!platform::isMountPoint(link));
        // /proc is its own file system wherever it is mounted.
        if (QFileInfo(QStringLiteral("/proc/self")).exists())
            QVERIFY(platform::isMountPoint(QStringLiteral("/proc")));
    }

    void systemTableHasRoot()
    {
        // The empty path brings back the system's own table. The temp folder lies at least below
        // "/", so some entry must match it.
        platform::setMountInfoPath({});
        QVERIFY(!platform::mountForPath(QDir::tempPath()).mountPoint.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMounts)
#include "tst_mounts.moc"
