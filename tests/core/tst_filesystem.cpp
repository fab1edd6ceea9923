/*
 * Checks path forms, mount types, existence tests, Unicode spellings, sizes, folder listing and
 * share address lookup, mostly against real entries in a fresh temporary tree. Qt Test runs each
 * private slot, and a slot with a matching _data function runs once per row of that table. Where a
 * result would depend on the machine, the test swaps in its own mount table, host lookup or
 * free-space function through the platform setters. Such a replacement outlives the slot that set
 * it, so each of these tests ends by handing the setter an empty value.
 */
#include "diskspace.h"
#include "filesystem.h"
#include "hostlookup.h"
#include "mounts.h"
#include "temptree.h"

#include <QtTest>

#include <unistd.h>

// "é" composed (NFC) and decomposed (NFD).
static const QString composed = QString::fromUtf8("caf\xc3\xa9");
// Five characters against four: a plain e followed by U+0301 (bytes cc 81). The two strings look
// alike but compare unequal.
static const QString decomposed = QString::fromUtf8("cafe\xcc\x81");

namespace {

// Answers from a table instead of the machine's DNS.
class TableLookup : public platform::HostLookup
{
public:
    QStringList ipv4Addresses(const QString &host) const override
    {
        // Logged before the lookup, so a host that is not in the table still shows up;
        // networkPaths counts on this for "gone".
        asked.append(host);
        // QHash::value gives an empty list for an unknown host, which serves as a failed
        // resolution.
        return table.value(host);
    }
    QHash<QString, QStringList> table;
    // Mutable because the overridden method is const but still has to log its calls.
    mutable QStringList asked;
};

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT
private slots:
    void pathForms_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::newRow("drive") << "C:/a/b"
                               << "C:/";
        // The root keeps the letter case and the separator of the path: "d:\x" gives "d:\", not
        // "D:/".
        QTest::newRow("lower drive") << "d:\\x"
                                     << "d:\\";
        QTest::newRow("posix") << "/home/u"
                               << "/";
        QTest::newRow("unc") << "//server/share"
                             << "/";
        QTest::newRow("empty") << ""
                               << "/";
        // A digit is no drive letter, so the expected root is that of the single mounted volume.
        QTest::newRow("digit") << "1:/x"
                               << "/";
    }

    void pathForms()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        // One volume, whatever this machine mounts.
        TempTree tree;
        // The fifth field of a mountinfo line is the mount point. Here it is "/", so paths without
        // a drive letter must end up there.
        platform::setMountInfoPath(
            tree.write(QStringLiteral("mountinfo"), "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"));
        QCOMPARE(driveRoot(path), root);
        platform::setMountInfoPath({});
        // No length limit or 8.3 names here: every form is the path itself.
        QCOMPARE(extendedPath(path), path);
        QCOMPARE(shortPathName(path), path);
        QCOMPARE(longPathName(path), path);
    }

    void mountpointTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        // The number expected when the name is turned back. Types outside 1 to 3 become "Invalid",
        // which reads back as 0, so -1 and 4 do not survive the round trip.
        QTest::addColumn<int>("back");
        QTest::newRow("local") << 1 << "Local" << 1;
        QTest::newRow("external") << 2 << "External" << 2;
        QTest::newRow("remote") << 3 << "Remote" << 3;
        QTest::newRow("zero") << 0 << "Invalid" << 0;
        QTest::newRow("negative") << -1 << "Invalid" << 0;
        QTest::newRow("large") << 4 << "Invalid" << 0;
    }

    void mountpointTypes()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(int, back);
        QCOMPARE(mountpointTypeName(type), name);
        QCOMPARE(mountpointTypeFromName(name), back);
        // Names match by exact case: "Local" gives 1, but "local" gives 0.
        QCOMPARE(mountpointTypeFromName(name.toLower()), 0);
        QCOMPARE(sharedFolderIconPath(QStringLiteral("/f")), QStringLiteral("/f/iconshared.ico"));
    }

    void existenceAndKinds()
    {
        TempTree tree;
        const QString file = tree.write(QStringLiteral("file.txt"), "12345");
        const QString folder = tree.mkdir(QStringLiteral("folder"));
        const QString folderLink = tree.path(QStringLiteral("folderlink"));
        const QString dangling = tree.path(QStringLiteral("dangling"));
        QVERIFY(QFile::link(folder, folderLink));
        QVERIFY(QFile::link(tree.path(QStringLiteral("gone")), dangling));
        // 300 characters exceed the 255-byte name limit of common Linux file systems, so the
        // system reports an error other than a plain missing entry.
        const QString longName = tree.path(QString(300, QLatin1Char('n')));

        // A dangling link counts as existing, because the entry itself is tested and not its
        // target.
        QVERIFY(pathExists(file) && pathExists(folder) && pathExists(dangling));
        QVERIFY(!pathExists(QString()) && !pathExists(longName)
            && !pathExists(tree.path(QStringLiteral("no/such"))));
        QVERIFY(
            isDirectory(folder) && isDirectory(folderLink) && !isDirectory(file) && !isDirectory(longName));
        QVERIFY(hasDirectoryAttribute(folder));
        // isDirectory follows a link, while hasDirectoryAttribute judges the link itself. Trailing
        // slashes must not change that, although the system would resolve "folderlink//" to the
        // folder behind it.
        QVERIFY(!hasDirectoryAttribute(folderLink));
        QVERIFY(!hasDirectoryAttribute(folderLink + QStringLiteral("//")));
        QVERIFY(hasDirectoryAttribute(folder + QLatin1Char('/')));
        QVERIFY(!hasDirectoryAttribute(QString()));
        QVERIFY(!isSystemFile(file));
        QVERIFY(!isHidden(file));
        QVERIFY(isHidden(tree.write(QStringLiteral(".hidden"))));
        // Expected to count as hidden although the name has no leading dot and cannot exist on
        // disk.
        QVERIFY(isHidden(longName));
        // Hiding succeeds only where the name already starts with a dot. For any other file the
        // call must fail and leave the name alone, which the last check confirms.
        QVERIFY(setHiddenAttribute(tree.path(QStringLiteral(".hidden"))));
        QVERIFY(!setHiddenAttribute(file));
        QVERIFY(pathExists(file));
    }

    void normalForms_data()
    {
        QTest::addColumn<QString>("onDisk");
        QTest::addColumn<QString>("asked");
        QTest::newRow("same") << composed << composed;
        QTest::newRow("disk NFD, asked NFC") << decomposed << composed;
        QTest::newRow("disk NFC, asked NFD") << composed << decomposed;
    }

    void normalForms()
    {
        QFETCH(QString, onDisk);
        QFETCH(QString, asked);
        TempTree tree;
        tree.write(onDisk, "abc");
        const QString path = tree.path(asked);
        // Only the exact spelling is found here, which holds on file systems that compare names
        // byte by byte.
        QCOMPARE(pathExists(path), onDisk == asked);
        QVERIFY(existsInAnyNormalForm(path));
        QVERIFY(!existsInAnyNormalForm(tree.path(QStringLiteral("other"))));

        QFile file(path);
        QVERIFY(openWithNormalizedName(file, QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("abc"));
        QFile missing(tree.path(QStringLiteral("missing ") + composed));
        QVERIFY(!openWithNormalizedName(missing, QIODevice::ReadOnly));
        // After a failed open the QFile must still carry the name it was given, so any other
        // spelling tried on the way has to be undone.
        QCOMPARE(missing.fileName(), tree.path(QStringLiteral("missing ") + composed));

        // A file that refuses writing is not replaced by a twin in the other form.
        if (onDisk != asked && ::geteuid() != 0) {
            // Root ignores permission bits, hence the user check. The open must fail, and the
            // count of one file shows that no second spelling was created.
            QVERIFY(QFile::setPermissions(tree.path(onDisk), QFile::ReadOwner));
            QFile locked(tree.path(onDisk));
            QVERIFY(!openWithNormalizedName(locked, QIODevice::WriteOnly));
            QCOMPARE(QDir(tree.root()).entryList(QDir::Files).size(), 1);
        }
    }

    void sizes()
    {
        TempTree tree;
        const QString file = tree.write(QStringLiteral("file"), "12345");
        const QString link = tree.path(QStringLiteral("link"));
        QVERIFY(QFile::link(file, link));
        const QFileInfo info(file);
        QCOMPARE(fileSize(info), qint64(5));
        // The QFileInfo above has already cached 5 bytes, so fileSize must ask the disk again to
        // see 7.
        tree.write(QStringLiteral("file"), "1234567");
        QCOMPARE(fileSize(info), qint64(7)); // not the cached size
        QCOMPARE(fileSize(QFileInfo(link)), qint64(7));
        QCOMPARE(fileSize(QFileInfo(tree.path(QStringLiteral("none")))), qint64(0));

        QVERIFY(freeDiskSpace(tree.root()) > 0);
        QVERIFY(freeDiskSpace(file) > 0);
        QVERIFY(freeDiskSpace(tree.path(QStringLiteral("not/made/yet"))) > 0);
        QCOMPARE(freeDiskSpace(QString()), qint64(-1));
        // The only existing parent is "/", and the expected -1 shows that the search upwards does
        // not settle for the root.
        QCOMPARE(freeDiskSpace(QStringLiteral("/no-such-harvo-top/x")), qint64(-1));
        // The platform call does not climb to a parent; that step belongs to freeDiskSpace.
        QCOMPARE(platform::freeBytes(tree.path(QStringLiteral("not/made/yet"))), qint64(-1));

        // A folder not made yet is measured on its nearest existing parent.
        QStringList measured;
        // The lambda refers to a local list, so it must be removed before the slot ends. Its first
        // call reports 4242 and later ones fail with -1.
        platform::setFreeBytesFunction([&measured](const QString &folder) {
            measured << folder;
            return measured.size() == 1 ? qint64(4242) : qint64(-1);
        });
        QCOMPARE(freeDiskSpace(tree.path(QStringLiteral("not/made/yet"))), qint64(4242));
        QCOMPARE(freeDiskSpace(file), qint64(-1));
        platform::setFreeBytesFunction({});
        // One entry per call: the -1 for the file was passed on without another try higher up.
        QCOMPARE(measured, QStringList({ tree.root(), tree.root() }));
    }

    void folders()
    {
        TempTree tree;
        QVERIFY(makePath(tree.path(QString::fromUtf8("a/b/\xe6\x96\x87\xe4\xbb\xb6/c"))));
        // A folder that already exists counts as success.
        QVERIFY(makePath(tree.path(QStringLiteral("a"))));
        QVERIFY(!makePath(QString()));
        tree.write(QStringLiteral("plain"), "x");
        QVERIFY(!makePath(tree.path(QStringLiteral("plain/sub"))));
        QVERIFY(!makePath(tree.path(QString(300, QLatin1Char('n')))));

        const QString empty = tree.mkdir(QStringLiteral("empty"));
        QVERIFY(isFolderEmpty(empty));
        QVERIFY(listDirectory(empty).isEmpty());
        tree.write(QStringLiteral("hidden/.h"));
        QVERIFY(!isFolderEmpty(tree.path(QStringLiteral("hidden"))));
        tree.mkdir(QStringLiteral("linked"));
        // A dangling link alone is enough to make a folder non-empty.
        QVERIFY(QFile::link(tree.path(QStringLiteral("gone")), tree.path(QStringLiteral("linked/l"))));
        QVERIFY(!isFolderEmpty(tree.path(QStringLiteral("linked"))));
        // A missing folder counts as empty, so a true result does not prove that the folder
        // exists.
        QVERIFY(isFolderEmpty(tree.path(QStringLiteral("missing"))));

        tree.write(QStringLiteral("list/.dot"));
        tree.write(QStringLiteral("list/f"));
        tree.mkdir(QStringLiteral("list/d"));
        QStringList names = listDirectory(tree.path(QStringLiteral("list")));
        // Sorted because the listing order is not part of the expectation. Dot files are listed,
        // "." and ".." are not.
        names.sort();
        QCOMPARE(names, QStringList({ ".dot", "d", "f" }));
        QVERIFY(listDirectory(tree.path(QStringLiteral("missing"))).isEmpty());
        QVERIFY(listDirectory(QString()).isEmpty());
    }

    void networkPaths()
    {
        TempTree tree;
        const QString share = tree.mkdir(QStringLiteral("share"));
        const QString nfs = tree.mkdir(QStringLiteral("nfs"));
        const QString lost = tree.mkdir(QStringLiteral("lost"));
        // All three markers are filled by one arg call, so a percent sign inside a path is not
        // taken for a marker.
        const QString table = QStringLiteral("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                             "2 1 0:5 / %1 rw - cifs //fileserver/share rw\n"
                                             "3 1 0:6 / %2 rw - nfs4 me@nas:/export rw\n"
                                             "4 1 0:7 / %3 rw - cifs //gone/share rw\n")
                                  .arg(share, nfs, lost);
        platform::setMountInfoPath(tree.write(QStringLiteral("mountinfo"), table.toUtf8()));
        TableLookup lookup;
        lookup.table.insert(
            QStringLiteral("fileserver"), { QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2") });
        lookup.table.insert(QStringLiteral("nas"), { QStringLiteral("192.168.1.5") });
        platform::setHostLookup(&lookup);

        // The path lies below both "/" and the share; the deeper mount point must win.
        QCOMPARE(driveRoot(share + QStringLiteral("/x/y")), share);
        QCOMPARE(driveRoot(tree.root()), QStringLiteral("/"));
        QCOMPARE(mountpointTypeForPath(tree.root()), 1);
        QCOMPARE(mountpointTypeForPath(share + QStringLiteral("/x")), 3);
        QCOMPARE(mountpointTypeForPath(QStringLiteral("//server/share")), 3);
        QCOMPARE(mountpointTypeForPath(QStringLiteral("\\\\server\\share")), 3);
        QCOMPARE(mountpointTypeForPath(QString()), 1);

        QCOMPARE(FileSystem::GetIpForPath(tree.root()).toString(), QStringLiteral("127.0.0.1"));
        // The last address the resolver gives.
        QCOMPARE(
            FileSystem::GetIpForPath(share + QStringLiteral("/")).toString(), QStringLiteral("10.0.0.2"));
        // The source "me@nas:/export" must be cut down to the host "nas", without user and export
        // path.
        QCOMPARE(FileSystem::GetIpForPath(nfs).toString(), QStringLiteral("192.168.1.5"));
        QVERIFY(FileSystem::GetIpForPath(lost).isEmpty());
        // Although its parent is local, a path that does not exist gets no address, not 127.0.0.1.
        QVERIFY(FileSystem::GetIpForPath(tree.path(QStringLiteral("missing"))).isEmpty());
        QVERIFY(FileSystem::GetIpForPath(QString()).isEmpty());
        // One query per remote share, in call order. The local, missing and empty paths never
        // reach the resolver.
        QCOMPARE(lookup.asked, QStringList({ "fileserver", "nas", "gone" }));
        // The lookup is a local object, so the pointer must be cleared before it goes out of
        // scope.
        platform::setHostLookup(nullptr);
        platform::setMountInfoPath({});
    }

    void syncRoot()
    {
        // Holds only while nothing in this process has set the root yet; the value set below is
        // not cleared again.
        QVERIFY(syncRootPath().isEmpty());
        setSyncRootPath(QStringLiteral("/home/u/Harvo"));
        QCOMPARE(syncRootPath(), QStringLiteral("/home/u/Harvo"));
    }
};

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
