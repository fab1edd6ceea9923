/*
 * Runs two incremental listing parsers over fixed documents and compares everything they
 * collected, flattened to lines of text. Each document is read whole first, then again in pieces,
 * because a parser must give the same result wherever the input happens to be split. The mode list
 * parser needs its callback, user name and spare text before the first read, which setUp provides.
 * The stream parser also reports through its return value whether the document is finished, and
 * keeps that apart from malformed input.
 */
#include "modelistparser.h"
#include "modeliststreamparser.h"
#include "syncroot.h"

#include <QtTest>

using namespace Hftp;

namespace {

// Files belong to the folder that precedes them: done.txt lands in Docs although it has a path of
// its own, and late.bin lands in Odd. Of the six files, busy.txt and lower.txt drop out because of
// their state. That leaves 100 + 5 = 105 live bytes and 30 deleted ones, as the 999 of
// latestRevision is not used.
const QByteArray kModeList = R"(<?xml version="1.0"?>
<list>
  <folder name="Docs"><path>/bob/Harvo/Sync</path></folder>
  <file name="done.txt"><path>/inner/path/is/not/a/folder</path>
    <currentRevision><state>COMPLETED</state><size>100</size></currentRevision></file>
  <file name="busy.txt"><currentRevision><state>UPLOADING</state><size>7</size></currentRevision></file>
  <file name="lower.txt"><currentRevision><state>completed</state><size>7</size></currentRevision></file>
  <file name="gone.txt" deleted="true"><currentRevision><state>COMPLETED</state><size>30</size></currentRevision>
    <latestRevision><state>COMPLETED</state><size>999</size></latestRevision></file>
  <folder name="Old" deleted="true"><path>/alice/Harvo/Sync</path></folder>
  <folder name="Kept" deleted=""><path>/alice/Harvo/Sync</path></folder>
  <folder name="Odd" deleted="false"><path>/alice/Harvo/Sync/&amp;<![CDATA[x]]></path></folder>
  <file name="late.bin"><currentRevision><state>COMPLETED</state><size>5</size></currentRevision></file>
</list>)";

// Two files share folder a, which must be listed once, and the bare path at the top adds a folder
// without files. The stats therefore match with 3 files and 3 folders. 12:20:30+02:00 is the same
// instant as 10:20:30Z, and 4294967298 is 2^32 + 2, which leaves 2 in 32 bits.
const QByteArray kListStream = R"(<?xml version="1.0"?>
<liststream>
  <path>/Harvo/Sync/empty</path>
  <file><path>/Harvo/Sync/a</path><filename>one.txt</filename><size>10</size><md5>m1</md5>
    <cr>3</cr><created>2019-05-01T10:20:30Z</created><modified>2019-05-01T12:20:30+02:00</modified></file>
  <file><path>/Harvo/Sync/a</path><filename>two.txt</filename><size>20</size><cr>4294967298</cr></file>
  <file><path>/Harvo/Sync/b</path><size>1</size><modified>2019-05-01T10:20:30</modified></file>
  <stats><files>3</files><folders>3</folders></stats>
</liststream>)";

// Call this before the first read: the callback rewrites folder paths with the user name while the
// document is parsed. The spare text turns up again in each folder of the result.
void setUp(ModeListParser &parser)
{
    parser.addFolderCallback(mapSyncRootToUser);
    parser.setUserName(QStringLiteral("alice"));
    parser.setSpareText(QStringLiteral("spare"));
}

// A comparable picture of a listing result.
QStringList describe(const ModeListResult &r)
{
    // Lines follow the order of the result's lists, so a comparison checks order as well as
    // content.
    QStringList lines;
    for (const ModeListFolder &f : r.folders)
        lines << QStringLiteral("D %1 %2 %3 %4").arg(f.name, f.path).arg(f.deleted).arg(f.spare);
    for (const File &f : r.files)
        lines << QStringLiteral("F %1 %2 %3").arg(f.abspath).arg(f.deleted).arg(f.currentRevision().size);
    // Live entries come first, then deleted ones: "counts 2 105 2 1 30 2" means 2 files with 105
    // bytes in 2 folders, then 1 deleted file with 30 bytes and 2 deleted folders.
    lines << QStringLiteral("counts %1 %2 %3 %4 %5 %6")
                 .arg(r.fileCount)
                 .arg(r.fileBytes)
                 .arg(r.folderCount)
                 .arg(r.deletedFileCount)
                 .arg(r.deletedFileBytes)
                 .arg(r.deletedFolderCount);
    return lines;
}

QStringList describe(const ModeListStreamResult &r)
{
    QStringList lines;
    for (const ListStreamFile &f : r.files)
        lines << QStringLiteral("F %1 %2 %3 %4 %5 %6")
                     .arg(f.path, f.md5)
                     .arg(f.size)
                     .arg(f.cr)
                     .arg(f.created)
                     .arg(f.modified);
    for (const QString &p : r.folderPaths)
        lines << QStringLiteral("D ") + p;
    // The last two numbers come from the document's stats element, the first three from what was
    // actually read.
    lines << QStringLiteral("counts %1 %2 %3 %4 %5")
                 .arg(r.fileCount)
                 .arg(r.totalBytes)
                 .arg(r.folderCount)
                 .arg(r.expectedFiles)
                 .arg(r.expectedFolders);
    return lines;
}

} // namespace

class TestListingXml : public QObject
{
    Q_OBJECT

private slots:
    void modeListReadsFoldersAndCompleteFiles();
    void modeListSplitAnywhereGivesSameResult();
    void modeListCompleteness_data();
    void modeListCompleteness();
    void listStreamReadsFilesFoldersAndStats();
    void listStreamSplitAnywhereGivesSameResult();
    void listStreamErrors_data();
    void listStreamErrors();
};

void TestListingXml::modeListReadsFoldersAndCompleteFiles()
{
    ModeListParser parser;
    setUp(parser);
    parser.read(kModeList);
    // A folder's full path is its mapped path plus its name, and a file adds its own name to that.
    // Kept shows that an empty deleted attribute leaves a folder live.
    const QStringList expected = {
        // Another user's sync root is mapped onto alice's.
        "D Docs /alice/Harvo/Sync/Docs 0 spare",
        "D Old /alice/Harvo/Sync/Old 1 spare",
        "D Kept /alice/Harvo/Sync/Kept 0 spare",
        // Deleted by value here: "false" is a value.
        "D Odd /alice/Harvo/Sync/&x/Odd 1 spare",
        // Files not COMPLETED (case-sensitive) are neither listed nor counted.
        "F /alice/Harvo/Sync/Docs/done.txt 0 100",
        "F /alice/Harvo/Sync/Docs/gone.txt 1 30",
        "F /alice/Harvo/Sync/&x/Odd/late.bin 0 5",
        "counts 2 105 2 1 30 2",
    };
    QCOMPARE(describe(*parser.result()), expected);
}

void TestListingXml::modeListSplitAnywhereGivesSameResult()
{
    ModeListParser whole;
    setUp(whole);
    whole.read(kModeList);
    const QStringList expected = describe(*whole.result());

    // The cut runs over every inner position, so both pieces hold data and the split also falls
    // inside tags, the &amp; reference and the CDATA marker.
    for (int cut = 1; cut < kModeList.size(); ++cut) {
        ModeListParser parser;
        setUp(parser);
        parser.read(kModeList.left(cut));
        parser.read(kModeList.mid(cut));
        QCOMPARE(describe(*parser.result()), expected);
    }
    // Single bytes spread one token over many reads, which a single cut cannot do.
    ModeListParser bytewise;
    setUp(bytewise);
    for (char c : kModeList)
        bytewise.read(QByteArray(1, c));
    QCOMPARE(describe(*bytewise.result()), expected);
}

void TestListingXml::modeListCompleteness_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("complete");

    // Deleted entries count towards completeness: 2 live and 1 deleted file make 3, and 2 live and
    // 2 deleted folders make 4. The two files that are not COMPLETED are left out.
    QTest::newRow("match") << 3 << 4 << true;
    QTest::newRow("more files announced") << 4 << 4 << false;
    // Having read more than was announced is also incomplete; the numbers must be equal.
    QTest::newRow("fewer folders announced") << 3 << 3 << false;
    // -1 stands for an unknown total and can never pass as complete.
    QTest::newRow("headers absent") << -1 << -1 << false;
}

void TestListingXml::modeListCompleteness()
{
    QFETCH(int, files);
    QFETCH(int, folders);
    QFETCH(bool, complete);

    ModeListParser parser;
    setUp(parser);
    parser.read(kModeList);
    // The announced totals may be set after the body was read, since isComplete is asked only
    // afterwards.
    parser.setExpected(files, folders);
    QCOMPARE(parser.result()->expectedFiles, files);
    QCOMPARE(parser.result()->expectedFolders, folders);
    QCOMPARE(parser.isComplete(), complete);
}

void TestListingXml::listStreamReadsFilesFoldersAndStats()
{
    ModeListStreamParser parser;
    QVERIFY(parser.readListStream(kListStream));
    QVERIFY(!parser.hasError());
    // The folder lines do not follow the document, where the empty folder comes first. A missing
    // time is -1, and a missing md5 leaves an empty place between two spaces.
    const QStringList expected = {
        "F /Harvo/Sync/a/one.txt m1 10 3 1556706030 1556706030",
        // cr is cut to 32 bits; absent times do not carry over from the file before.
        "F /Harvo/Sync/a/two.txt  20 2 -1 -1",
        // No filename: the folder path; a time without offset is UTC.
        "F /Harvo/Sync/b  1 -1 -1 1556706030",
        "D /Harvo/Sync/a",
        "D /Harvo/Sync/b",
        "D /Harvo/Sync/empty",
        "counts 3 31 3 3 3",
    };
    QCOMPARE(describe(*parser.result()), expected);
}

void TestListingXml::listStreamSplitAnywhereGivesSameResult()
{
    ModeListStreamParser whole;
    QVERIFY(whole.readListStream(kListStream));
    const QStringList expected = describe(*whole.result());

    for (int cut = 1; cut < kListStream.size(); ++cut) {
        ModeListStreamParser parser;
        // Input that merely stops early returns false without an error, even when just the final
        // ">" is missing. Callers must therefore check both values to tell waiting from failure.
        QVERIFY(!parser.readListStream(kListStream.left(cut)));
        QVERIFY(!parser.hasError());
        QVERIFY(parser.readListStream(kListStream.mid(cut)));
        QCOMPARE(describe(*parser.result()), expected);
    }
}

void TestListingXml::listStreamErrors_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<int>("files");

    // The completed file is kept and the half-read one is not added. Running out of data is not
    // malformed.
    QTest::newRow("truncated") << QByteArray("<l><file><path>/a</path></file><file><pa") << false << 1;
    QTest::newRow("mismatched") << QByteArray("<l><file><path>/a</path></file></x>") << true << 1;
    // The unclosed br makes the closing body tag mismatch, so an HTML error page is reported as
    // malformed.
    QTest::newRow("html") << QByteArray("<html><body>502 Bad Gateway<br></body></html>") << true << 0;
    QTest::newRow("not xml") << QByteArray("Service unavailable") << true << 0;
    // A run of open tags is well formed as far as it goes and would only count as truncated. The
    // expected error therefore has to come from a limit on nesting depth.
    QByteArray deep = "<l>";
    for (int i = 0; i < 1000; ++i)
        deep += "<x>";
    QTest::newRow("deep") << deep << true << 0;
}

void TestListingXml::listStreamErrors()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, malformed);
    QFETCH(int, files);

    ModeListStreamParser parser;
    QVERIFY(!parser.readListStream(xml));
    QCOMPARE(parser.hasError(), malformed);
    // Files read before the error stay in the result, so its presence alone does not mean the
    // listing is good.
    QCOMPARE(int(parser.result()->files.size()), files);
    if (malformed) {
        QVERIFY(!parser.errorString().isEmpty());
        // A broken document stays broken; more data neither hangs nor adds.
        QVERIFY(!parser.readListStream("<file><path>/b</path></file></l>"));
        QCOMPARE(int(parser.result()->files.size()), files);
    }
}

QTEST_GUILESS_MAIN(TestListingXml)
#include "tst_listingxml.moc"
