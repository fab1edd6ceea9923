/*
 * Checks that copyFileContents() either makes a full copy or leaves the target as it was, and that
 * moveAcrossDevices() gives up the source only after a good copy. Write failures are forced by
 * putting another block writer in place with setBlockWriter(). That writer stays set for later
 * copies, so cleanup() restores the default after each test. Each test works in a temporary tree
 * of its own.
 */
#include "filecopy.h"
#include "filetimes.h"
#include "temptree.h"

#include <QtTest>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Writes at most half of every block, as a full disk would.
qint64 shortWrite(QIODevice &target, const char *data, qint64 size)
{
    errno = ENOSPC;
    return target.write(data, size / 2);
}

qint64 failingWrite(QIODevice &, const char *, qint64)
{
    errno = EIO;
    // Fails before a single byte is written, unlike shortWrite().
    return -1;
}

} // namespace

class TestFileCopy : public QObject
{
    Q_OBJECT
private:
    // 12305 bytes: three full blocks of 4096 and a rest of 17, so the last block is a partial one.
    QByteArray content = QByteArray(3 * 4096 + 17, 'x');

private slots:
    // Runs after each data row too, and also when a test has failed, so a failing writer can't
    // leak into the next copy.
    void cleanup() { platform::setBlockWriter({}); }

    void copiesWholeFile_data()
    {
        QTest::addColumn<qint64>("blockSize");
        QTest::newRow("small blocks") << qint64(4096);
        // Larger than the content, so a single block holds it all.
        QTest::newRow("one block") << qint64(1048576);
        QTest::newRow("bad size falls back") << qint64(0);
    }

    void copiesWholeFile()
    {
        QFETCH(qint64, blockSize);
        TempTree tree;
        const QString source = tree.write(QStringLiteral("src.bin"), content);
        // The target already exists with other content, which the copy must replace completely.
        tree.write(QStringLiteral("dst.bin"), "old");
        const platform::CopyResult result
            = platform::copyFileContents(source, tree.path(QStringLiteral("dst.bin")), blockSize);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(tree.read(QStringLiteral("dst.bin")), content);
    }

    void failedCopyLeavesNoPartialTarget_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("failAtOnce");
        QTest::newRow("short write, new target") << false << false;
        QTest::newRow("short write, existing target") << true << false;
        QTest::newRow("write error") << false << true;
    }

    void failedCopyLeavesNoPartialTarget()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, failAtOnce);
        TempTree tree;
        const QString source = tree.write(QStringLiteral("src.bin"), content);
        const QString target = tree.path(QStringLiteral("dst.bin"));
        if (targetExists)
            tree.write(QStringLiteral("dst.bin"), "old");
        platform::setBlockWriter(
            failAtOnce ? platform::BlockWriter(failingWrite) : platform::BlockWriter(shortWrite));

        const platform::CopyResult result = platform::copyFileContents(source, target, 4096);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, failAtOnce ? EIO : ENOSPC);
        QVERIFY(!result.message.isEmpty());
        QCOMPARE(tree.read(QStringLiteral("src.bin")), content);
        // A failed copy neither creates a target nor removes one that was there.
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(tree.read(QStringLiteral("dst.bin")), QByteArray("old"));
        // Counts hidden files too, so a temporary file left behind would show: source and old
        // target make 2, the source alone makes 1.
        QCOMPARE(QDir(tree.root()).entryList(QDir::Files | QDir::Hidden).size(), targetExists ? 2 : 1);
    }

    // The copy is written under a temporary name: the target still ends up
    // with the mode a plain write would give it.
    void targetModeIsAsIfWrittenInPlace()
    {
        TempTree tree;
        const QString source = tree.write(QStringLiteral("src.bin"), content);
        const QString fresh = tree.path(QStringLiteral("new.bin"));
        // Fixes the mask so that the mode of a new file is known: 0666 without 022 is 0644. The
        // mask belongs to the whole process, so it is put back right after the copy.
        const mode_t mask = ::umask(022);
        QVERIFY(platform::copyFileContents(source, fresh, 4096).ok);
        ::umask(mask);
        const QString existing = tree.write(QStringLiteral("old.bin"), "old");
        // Mode 0640 differs from the 0644 of a new file, so it shows whether the existing target's
        // mode was kept.
        QVERIFY(QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(platform::copyFileContents(source, existing, 4096).ok);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
        // The mask 07777 drops the file type bits and keeps the permissions.
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        QCOMPARE(::stat(QFile::encodeName(existing).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(tree.read(QStringLiteral("old.bin")), content);
    }

    void badInputs_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::newRow("missing source") << "missing"
                                        << "out";
        QTest::newRow("folder source") << "dir"
                                       << "out";
        QTest::newRow("missing target folder") << "src.bin"
                                               << "no/such/out";
        QTest::newRow("empty target") << "src.bin"
                                      << "";
    }

    void badInputs()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        TempTree tree;
        tree.write(QStringLiteral("src.bin"), content);
        tree.mkdir(QStringLiteral("dir"));
        QCOMPARE(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("fifo"))).constData(), 0600), 0);
        // An empty target is passed on as an empty string and not resolved against the tree.
        const platform::CopyResult result = platform::copyFileContents(
            tree.path(source), target.isEmpty() ? QString() : tree.path(target), 4096);
        QVERIFY(!result.ok);
        QVERIFY(!result.message.isEmpty());
        // Two of the rows name "out" as their target; the failed copy must not have created it.
        QVERIFY(!QFileInfo::exists(tree.path(QStringLiteral("out"))));
    }

    void moveAcrossDevices()
    {
        TempTree tree;
        // On Linux /dev/shm is normally a memory file system of its own, so a move there from the
        // temporary tree crosses devices. Where it can't be used, the test is skipped.
        QTemporaryDir other(QStringLiteral("/dev/shm/harvo-XXXXXX"));
        if (!other.isValid())
            QSKIP("no second file system");
        const QString source = tree.write(QStringLiteral("src.bin"), content);
        // A time far in the past can't be mistaken for the moment of the copy, so finding it on
        // the target proves it was carried over.
        QVERIFY(platform::setModificationTime(source, 1000000000));
        const QString target = other.filePath(QStringLiteral("moved.bin"));

        // The failing move comes first and must leave the source whole, since the good move below
        // uses the same file.
        platform::setBlockWriter(shortWrite);
        QVERIFY(!platform::moveAcrossDevices(source, target).ok);
        QCOMPARE(tree.read(QStringLiteral("src.bin")), content);
        QVERIFY(!QFileInfo::exists(target));

        platform::setBlockWriter({});
        const platform::CopyResult result = platform::moveAcrossDevices(source, target);
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(platform::modificationTime(target), qint64(1000000000));
        QFile moved(target);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
    }
};

QTEST_GUILESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
