/*
 * Checks platform::writeWholeFile(), which replaces a file completely or leaves the old one as it
 * was. The first test covers writes that succeed. The second mounts a small volume, makes it full
 * or read-only, and expects a failure that reports errno and a text. Both list the folder
 * afterwards to see that no temporary file remains.
 */
#include "ownmountnamespace.h"
#include "temptree.h"
#include "wholefile.h"

#include <QDir>
#include <QtTest>

#include <cerrno>
#include <sys/mount.h>

using testmounts::fill;
using testmounts::SmallVolume;

namespace {

// The marker tells a file that cannot be opened from an empty one, which the "emptied" row needs.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_WholeFile : public QObject
{
    Q_OBJECT
private slots:
    void replaces_data();
    void replaces();
    void refusedWriteKeepsTheOldFile_data();
    void refusedWriteKeepsTheOldFile();
};

void tst_WholeFile::replaces_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // An empty "before" means that no file is there at all.
    QTest::newRow("new file") << QByteArray() << QByteArray("{\n}\n");
    // A write over the old file without cutting it would leave 99999 bytes of "a" behind the "b".
    QTest::newRow("shorter") << QByteArray(100000, 'a') << QByteArray("b");
    QTest::newRow("longer than a buffer") << QByteArray("a") << QByteArray(100000, 'b');
    QTest::newRow("emptied") << QByteArray("a") << QByteArray();
}

void tst_WholeFile::replaces()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    TempTree tree;
    const QString path = tree.path(QStringLiteral("state"));
    if (!before.isEmpty())
        tree.write(QStringLiteral("state"), before);
    // Starts at -1, so the 0 checked below must have been set by the call on success. The null
    // before it shows that the error text is optional.
    int number = -1;
    QVERIFY(platform::writeWholeFile(path, after, nullptr, &number));
    QCOMPARE(number, 0);
    QCOMPARE(contentOf(path), after);
    // Hidden files are listed too, since a leftover temporary file could have a name that starts
    // with a dot.
    QCOMPARE(QDir(tree.root()).entryList(QDir::Files | QDir::Hidden), QStringList { "state" });
}

void tst_WholeFile::refusedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("expectedErrno");
    // A few bytes fit in no page of a full tmpfs; a larger text fails part way.
    QTest::newRow("full disk, small file") << false << 200 << ENOSPC;
    QTest::newRow("full disk, large file") << false << 200000 << ENOSPC;
    QTest::newRow("read-only volume") << true << 200 << EROFS;
}

void tst_WholeFile::refusedWriteKeepsTheOldFile()
{
    QFETCH(bool, readOnly);
    QFETCH(int, size);
    QFETCH(int, expectedErrno);
    TempTree tree;
    const QString folder = tree.mkdir(QStringLiteral("volume"));
    // Declared after the tree, so it is destroyed before the folder it is mounted on.
    SmallVolume volume;
    // On an empty volume of one megabyte even the 200000 bytes would fit, which is why it is
    // filled first.
    const QString refusal = volume.mount(folder, "size=1m");
    if (!refusal.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refusal));
    const QString path = folder + QStringLiteral("/.state");
    const QByteArray old = "{\n    \"username\": \"u\"\n}\n";
    // The old file has to be written while the volume still takes writes.
    QVERIFY(platform::writeWholeFile(path, old));
    if (readOnly)
        QCOMPARE(::mount(nullptr, volume.at.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    else
        QVERIFY(fill(folder));

    QString error;
    // Starts at 0, so a call that failed without reporting errno would be noticed.
    int number = 0;
    QVERIFY(!platform::writeWholeFile(path, QByteArray(size, 'n'), &error, &number));
    QCOMPARE(number, expectedErrno);
    QVERIFY(!error.isEmpty());
    QCOMPARE(contentOf(path), old);
    // No temporary file is left beside it.
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // "filler" is the file that fill() leaves on the volume. The listing is sorted by name, which
    // puts ".state" first.
    const QStringList expected = readOnly ? QStringList { ".state" } : QStringList { ".state", "filler" };
    QCOMPARE(left, expected);
}

QTEST_GUILESS_MAIN(tst_WholeFile)
#include "tst_wholefile.moc"
