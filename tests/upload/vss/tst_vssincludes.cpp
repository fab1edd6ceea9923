/*
 * Checks how the list of included file extensions is loaded from a comma-separated file, and how
 * it is written out when that file is missing. loadVssIncludes() changes one list for the whole
 * process and isVssIncluded() asks it. The tests therefore depend on their order: the first needs
 * the built-in list untouched, and the later ones load a list of their own before they check
 * anything.
 */
#include "ownmountnamespace.h"
#include "temptree.h"
#include "vss/vssincludes.h"

#include <QTest>

#include <sys/mount.h>

class TestVssIncludes : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: the list is process-wide and starts as the built-in one.
    void missingFileIsWrittenWithTheBuiltInList()
    {
        TempTree tree;
        const QString path = tree.path(QStringLiteral("log/vss_includes"));
        // Makes the "log" folder but not the file, so the load finds a folder it can write to and
        // nothing to read.
        QDir().mkpath(QFileInfo(path).path());
        HVss::loadVssIncludes(path);
        const QByteArray text = tree.read(QStringLiteral("log/vss_includes"));
        QVERIFY(text.endsWith(','));
        // The text ends with a comma, which would give an empty last entry if empty parts were
        // kept. Sorting makes the check independent of the order in the file.
        QStringList entries = QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
        entries.sort();
        QCOMPARE(
            entries, (QStringList { "cnt", "db", "ldf", "log", "lrcat", "lrdata", "mdf", "ndf", "pst" }));
        QVERIFY(HVss::isVssIncluded(QStringLiteral("pst")));
    }

    void listFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("included");
        QTest::addColumn<QStringList>("excluded");
        // Entries are neither trimmed nor matched without case: "pst, ost" holds "pst" and " ost"
        // with its blank, so "ost" and "PST" are not in it.
        QTest::newRow("entries as written")
            << QByteArray("pst, ost") << QStringList { "pst", " ost" } << QStringList { "ost", "PST", "db" };
        // A file of commas alone gives an empty list, not the built-in one, and the empty string
        // is no entry.
        QTest::newRow("only commas") << QByteArray(",,,") << QStringList() << QStringList { "pst", "" };
        QTest::newRow("line ends stay")
            << QByteArray("db\n,mdf,mdf,") << QStringList { "db\n", "mdf" } << QStringList { "db" };
        // The two bytes 0xff 0xfe are not valid UTF-8. They spoil their own entry, but the "db"
        // after the comma is still read.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe,db") << QStringList { "db" }
                                   << QStringList { "pst" };
    }

    void listFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, included);
        QFETCH(QStringList, excluded);
        TempTree tree;
        HVss::loadVssIncludes(tree.write(QStringLiteral("vss_includes"), content));
        for (const QString &extension : included)
            QVERIFY2(HVss::isVssIncluded(extension), qPrintable(extension));
        for (const QString &extension : excluded)
            QVERIFY2(!HVss::isVssIncluded(extension), qPrintable(extension));
    }

    // A full disk leaves no file rather than an empty one, which would read
    // as an empty list at the next start.
    void fullDiskWritesNoEmptyList()
    {
        TempTree tree;
        const QString folder = tree.mkdir(QStringLiteral("small"));
        // A small volume mounted on the folder can be filled up without touching the machine's own
        // disk.
        testmounts::SmallVolume volume;
        const QString refused = volume.mount(folder, "size=1m");
        // mount() returns the reason of a refusal and an empty string on success; without the
        // rights to mount, the test is skipped.
        if (!refused.isEmpty())
            SKIP_UNLESS_ROOT(qPrintable(refused));
        QVERIFY(testmounts::fill(folder));

        // A list of one entry differs from the built-in one, so the text written at the end shows
        // which list was in force.
        HVss::loadVssIncludes(tree.write(QStringLiteral("elsewhere"), "mdf,"));
        const QString path = folder + QStringLiteral("/vss_includes");
        HVss::loadVssIncludes(path);
        QVERIFY(!QFile::exists(path));
        QVERIFY(HVss::isVssIncluded(QStringLiteral("mdf")));
        // With room again, the list in force is written.
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
        HVss::loadVssIncludes(path);
        QCOMPARE(tree.read(QStringLiteral("small/vss_includes")), QByteArray("mdf,"));
    }

    void unreadableFileKeepsTheList()
    {
        TempTree tree;
        HVss::loadVssIncludes(tree.write(QStringLiteral("vss_includes"), "mdf,"));
        // A folder in its place exists but cannot be read as a file.
        HVss::loadVssIncludes(tree.mkdir(QStringLiteral("folder")));
        QVERIFY(HVss::isVssIncluded(QStringLiteral("mdf")));
        // The built-in list holds "pst" as well, so its absence shows that the failed load did not
        // go back to that list.
        QVERIFY(!HVss::isVssIncluded(QStringLiteral("pst")));
    }
};

QTEST_GUILESS_MAIN(TestVssIncludes)
#include "tst_vssincludes.moc"
