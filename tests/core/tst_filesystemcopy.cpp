/*
 * Checks copying, moving, renaming and setting modification times on real files, with attention to
 * what is left behind after a failure. A replaceable block writer lets the copy and move tests
 * simulate a disk that fills up, and cleanup puts the normal one back. Moves are tried within one
 * file system and across two, because the second case cannot be done by a plain rename. Several
 * slots share their name with the function they test, so they call it with a leading "::".
 */
#include "filecopy.h"
#include "filesystem.h"
#include "filetimes.h"
#include "temptree.h"

#include <QtTest>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Acts like a full disk: it writes all but the last byte of the block, sets ENOSPC and returns the
// smaller count. A copy that ignored the count would pass for complete.
qint64 shortWrite(QIODevice &target, const char *data, qint64 size)
{
    errno = ENOSPC;
    return target.write(data, size - 1);
}

// 2097157 bytes: copying in blocks of 1048576 takes two full blocks and a remainder of five bytes.
const QByteArray content(2 * 1048576 + 5, 'c');

} // namespace

class TestFileSystemCopy : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each data row, even a failed one, so a short writer cannot leak
    // into the next row.
    void cleanup() { platform::setBlockWriter({}); }

    void copyFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("shortWrites");
        QTest::addColumn<bool>("ok");
        QTest::newRow("new target") << "copy.bin" << false << true;
        QTest::newRow("existing target") << "old.bin" << false << true;
        // The copy creates the missing folders of its target itself.
        QTest::newRow("missing folders") << "a/b/copy.bin" << false << true;
        QTest::newRow("non-Latin name") << "Ünïcødé 文件.bin" << false << true;
        QTest::newRow("short write") << "old.bin" << true << false;
        // Here old.bin is a plain file, so no folder can be made in its place and it must keep its
        // content.
        QTest::newRow("folder is a file") << "old.bin/x" << false << false;
    }

    void copyFile()
    {
        QFETCH(QString, target);
        QFETCH(bool, shortWrites);
        QFETCH(bool, ok);
        TempTree tree;
        const QString source = tree.write(QStringLiteral("src.bin"), content);
        tree.write(QStringLiteral("old.bin"), "old");
        if (shortWrites)
            platform::setBlockWriter(shortWrite);

        // Without the "::" the name would mean this slot. A failed copy must leave an existing
        // target as it was, so old.bin still reads "old" after a short write.
        QCOMPARE(::copyFile(source, tree.path(target)), ok);
        QCOMPARE(tree.read(QStringLiteral("src.bin")), content);
        if (ok)
            QCOMPARE(tree.read(target), content);
        else
            QCOMPARE(tree.read(QStringLiteral("old.bin")), QByteArray("old"));
        QVERIFY(!::copyFile(tree.path(QStringLiteral("missing")), tree.path(QStringLiteral("m2"))));
        QVERIFY(!::copyFile(QString(), tree.path(QStringLiteral("m3"))));
        // Opening a FIFO for reading normally blocks until a writer appears, so an attempt to copy
        // it like a file would hang the test instead of failing.
        const QString fifo = tree.path(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!::copyFile(fifo, tree.path(QStringLiteral("m4"))));
    }

    void moveFile_data()
    {
        QTest::addColumn<bool>("otherDevice");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("shortWrites");
        QTest::addColumn<bool>("ok");
        QTest::newRow("same device") << false << false << false << true;
        QTest::newRow("replaces target") << false << true << false << true;
        QTest::newRow("other device") << true << false << false << true;
        QTest::newRow("other device, replaces") << true << true << false << true;
        QTest::newRow("other device, short write") << true << true << true << false;
    }

    void moveFile()
    {
        QFETCH(bool, otherDevice);
        QFETCH(bool, targetExists);
        QFETCH(bool, shortWrites);
        QFETCH(bool, ok);
        TempTree tree;
        // Usually a memory file system separate from the temporary tree. A rename across file
        // systems is refused, so the move has to copy the content and then remove the source.
        QTemporaryDir shm(QStringLiteral("/dev/shm/harvo-XXXXXX"));
        if (otherDevice && !shm.isValid())
            QSKIP("no second file system");
        const QString source = tree.write(QStringLiteral("src.bin"), content);
        // A fixed time in the past, so the check below can tell a kept time from one renewed by
        // copying.
        QVERIFY(platform::setModificationTime(source, 1500000000));
        const QString target
            = otherDevice ? shm.filePath(QStringLiteral("dst.bin")) : tree.path(QStringLiteral("dst.bin"));
        if (targetExists) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        if (shortWrites)
            platform::setBlockWriter(shortWrite);

        QCOMPARE(::moveFile(source, target), ok);
        QFile moved(ok ? target : source);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
        // The source may go only once the move has succeeded.
        QCOMPARE(QFileInfo::exists(source), !ok);
        QCOMPARE(platform::modificationTime(ok ? target : source), qint64(1500000000));
        // After the short write both sides must be intact: the source with its content and time,
        // the target with "old".
        if (!ok) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), QByteArray("old"));
        }
    }

    void moveFileEdges()
    {
        TempTree tree;
        const QString source = tree.write(QStringLiteral("f"), "x");
        // Moving a file onto itself succeeds and must not lose it, as removing the source after a
        // copy would.
        QVERIFY(::moveFile(source, source));
        QCOMPARE(tree.read(QStringLiteral("f")), QByteArray("x"));
        QVERIFY(!::moveFile(tree.path(QStringLiteral("missing")), tree.path(QStringLiteral("t"))));
        // Unlike copyFile, a move does not create missing folders.
        QVERIFY(!::moveFile(source, tree.path(QStringLiteral("no/folder/t"))));
        QVERIFY(!::moveFile(source, QString()));
        QCOMPARE(tree.read(QStringLiteral("f")), QByteArray("x"));
    }

    void renames_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("ok");
        QTest::newRow("file") << "a"
                              << "b" << true;
        QTest::newRow("folder") << "dir"
                                << "dir2" << true;
        // Unlike moveFile, the rename functions refuse an existing target.
        QTest::newRow("onto existing file") << "a"
                                            << "c" << false;
        QTest::newRow("onto existing folder") << "dir"
                                              << "c" << false;
        // Equal names succeed although the target exists, so this case must be told apart from a
        // clash.
        QTest::newRow("equal") << "a"
                               << "a" << true;
        QTest::newRow("missing") << "zz"
                                 << "b" << false;
        QTest::newRow("trailing blank") << "a"
                                        << "b " << true;
        QTest::newRow("over-long name") << "a" << QString(300, QLatin1Char('l')) << false;
    }

    void renames()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, ok);
        // Both functions must obey the same table. Each pass builds its own tree because the first
        // rename changes the names on disk.
        for (const bool folderForm : { false, true }) {
            TempTree tree;
            tree.write(QStringLiteral("a"), "A");
            tree.write(QStringLiteral("c"), "C");
            tree.write(QStringLiteral("dir/x"), "X");
            const bool result = folderForm ? renameFileOrFolder(tree.path(from), tree.path(to))
                                           : renameFile(tree.path(from), tree.path(to));
            QCOMPARE(result, ok);
            // Holds for each row: c is either not involved or a target that must not be
            // overwritten.
            QCOMPARE(tree.read(QStringLiteral("c")), QByteArray("C"));
        }
        QVERIFY(!renameFile(QString(), QStringLiteral("/tmp/x")));
    }

    void modifiedTimes()
    {
        TempTree tree;
        const QString path = tree.write(QStringLiteral("f"), "x");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("pending bytes"); // still in the buffer
        // Bytes written out after the time was set would renew it. They must therefore reach the
        // disk first, so that closing the file leaves 1600000000 in place.
        QVERIFY(setOpenFileModifiedTime(file, 1600000000));
        file.close();
        QCOMPARE(platform::modificationTime(path), qint64(1600000000));
        QCOMPARE(tree.read(QStringLiteral("f")), QByteArray("xpending bytes"));
        QFile closed(path);
        QVERIFY(!setOpenFileModifiedTime(closed, 1));

        QVERIFY(setPathModifiedTime(path, 1700000000));
        QCOMPARE(platform::modificationTime(path), qint64(1700000000));
        QVERIFY(setPathModifiedTime(tree.mkdir(QStringLiteral("d")), 5));
        QVERIFY(!setPathModifiedTime(tree.path(QStringLiteral("missing")), 5));
        QVERIFY(!setPathModifiedTime(QString(), 5));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemCopy)
#include "tst_filesystemcopy.moc"
