/*
 * Checks how File, Folder and FileListParser turn XML into objects, and how dates are read and
 * written. File and Folder take their content from a QXmlStreamReader in their constructors and
 * leave errors in that reader, so the tests look at the reader as well as at the object.
 * FileListParser is fed with read() in pieces of any size, and result() gives the files gathered
 * so far without a closing call. Its tests therefore compare a document read at once with the same
 * document split at every byte.
 */
#include "filelistparser.h"
#include "hftpfile.h"
#include "hftpfolder.h"
#include "hftpxml.h"

#include <QtTest>

using namespace Hftp;

namespace {

// The two chunks add up to the size of the current revision: 1000 + 234 = 1234. The latest
// revision repeats number 3 so that merging revisions by number would show.
const char kFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<file name="a.jpg" uuid="u-1">
  <abspath>/alice/PC/Photos/a.jpg</abspath>
  <path>/alice/PC/Photos</path>
  <currentRevision>
    <number>3</number><state>COMPLETED</state>
    <created>2019-05-01-T10:20:30Z</created>
    <modified>2021-03-28-T02:30:00Z</modified>
    <updated>2019-05-01-T10:20:31Z</updated>
    <mime>image/jpeg</mime><mstyle>m</mstyle><size>1234</size><md5>0123abcd</md5>
    <chunk><length>1000</length><start>0</start><checksum>c1</checksum></chunk>
    <chunk><length>234</length><start>1000</start><checksum>c2</checksum></chunk>
  </currentRevision>
  <latestRevision><number>3</number><size>1234</size></latestRevision>
  <revision><number>2</number><size>99</size></revision>
</file>)";

File readFile(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return File(reader);
}

Folder readFolder(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return Folder(reader);
}

} // namespace

class TestFileXml : public QObject
{
    Q_OBJECT

private slots:
    void readsWholeFile();
    void datesAreUtc_data();
    void datesAreUtc();
    void deletedByPresence_data();
    void deletedByPresence();
    void currentRevisionFallsBack();
    void emptyElementsKeepDefaults();
    void truncatedFileKeepsWhatWasRead();
    void noFileElement();
    void readsFolderTree();
    void deepFoldersFailInsteadOfOverflowing();
    void fileListReadsEveryFile();
    void fileListSplitAnywhereGivesSameResult_data();
    void fileListSplitAnywhereGivesSameResult();
    void largeFileListReadsWhole();
};

void TestFileXml::readsWholeFile()
{
    const File file = readFile(kFile);
    QCOMPARE(file.name, QStringLiteral("a.jpg"));
    QCOMPARE(file.uuid, QStringLiteral("u-1"));
    QVERIFY(!file.deleted);
    QCOMPARE(file.abspath, QStringLiteral("/alice/PC/Photos/a.jpg"));
    QCOMPARE(file.path, QStringLiteral("/alice/PC/Photos"));
    QCOMPARE(file.fullPath(), QStringLiteral("/alice/PC/Photos/a.jpg"));
    // A current and a latest revision of the same number are two entries.
    QCOMPARE(file.revisions.size(), 3);
    // The flag comes from the element name, and the list keeps document order: current, latest,
    // then plain.
    QVERIFY(file.revisions[0].current && !file.revisions[0].latest);
    QVERIFY(file.revisions[1].latest && !file.revisions[1].current);
    QVERIFY(!file.revisions[2].current && !file.revisions[2].latest);

    const Revision current = file.currentRevision();
    QCOMPARE(current.number, 3);
    QCOMPARE(current.state, QStringLiteral("COMPLETED"));
    QCOMPARE(current.mime, QStringLiteral("image/jpeg"));
    QCOMPARE(current.mstyle, QStringLiteral("m"));
    QCOMPARE(current.size, qint64(1234));
    QCOMPARE(current.md5, QStringLiteral("0123abcd"));
    QCOMPARE(current.chunks.size(), 2);
    QCOMPARE(current.chunks[1].length, qint64(234));
    QCOMPARE(current.chunks[1].start, qint64(1000));
    QCOMPARE(current.chunks[1].checksum, QStringLiteral("c2"));

    // A copy carries every field.
    const File copy = file;
    QCOMPARE(copy.revisions[0].chunks[0].checksum, QStringLiteral("c1"));
    QCOMPARE(copy.revisions[2].size, qint64(99));
}

void TestFileXml::datesAreUtc_data()
{
    QTest::addColumn<QString>("text");
    // The marker is -1 because 0 is a real time, the one in the epoch row.
    QTest::addColumn<qint64>("seconds"); // -1: invalid

    // Midnight UTC of that day is 1556668800, and 10:20:30 adds 37230 seconds. Reading the text as
    // local time would shift the result by the zone's offset.
    QTest::newRow("summer") << "2019-05-01-T10:20:30Z" << qint64(1556706030);
    QTest::newRow("winter") << "2020-01-15-T00:00:00Z" << qint64(1579046400);
    // 02:30 does not exist in Berlin that night; as UTC it is an ordinary time.
    QTest::newRow("local-dst-gap") << "2021-03-28-T02:30:00Z" << qint64(1616898600);
    QTest::newRow("epoch") << "1970-01-01-T00:00:00Z" << qint64(0);
    QTest::newRow("no-z") << "2019-05-01-T10:20:30" << qint64(-1);
    // The accepted form has a hyphen before the T, so ordinary ISO 8601 text is refused.
    QTest::newRow("iso") << "2019-05-01T10:20:30Z" << qint64(-1);
    QTest::newRow("bad-month") << "2019-13-01-T10:20:30Z" << qint64(-1);
    QTest::newRow("letters") << "20x9-05-01-T10:20:30Z" << qint64(-1);
    // Hour 24 is refused instead of being taken as midnight of the next day.
    QTest::newRow("hour-24") << "2019-05-01-T24:00:00Z" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestFileXml::datesAreUtc()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);

    const QDateTime time = xml::readDate(text);
    if (seconds < 0) {
        QVERIFY(!time.isValid());
        return;
    }
    QVERIFY(time.isValid());
    QCOMPARE(time.timeSpec(), Qt::UTC);
    QCOMPARE(time.toSecsSinceEpoch(), seconds);
    // Writing must give back the exact text that was read, hyphen and Z included.
    QCOMPARE(xml::writeDate(time), text);

    const File file
        = readFile(QStringLiteral("<file><currentRevision><created>%1</created></currentRevision></file>")
                       .arg(text)
                       .toUtf8());
    // The same text goes through a whole file element, to show that the created field uses the
    // same rules.
    QCOMPARE(file.currentRevision().created.toSecsSinceEpoch(), seconds);
}

void TestFileXml::deletedByPresence_data()
{
    QTest::addColumn<QByteArray>("attribute");
    QTest::addColumn<bool>("deleted");

    QTest::newRow("absent") << QByteArray() << false;
    QTest::newRow("true") << QByteArray(R"(deleted="true")") << true;
    // Presence alone decides, so even the value "false" marks the item as deleted.
    QTest::newRow("false") << QByteArray(R"(deleted="false")") << true;
    QTest::newRow("empty") << QByteArray(R"(deleted="")") << true;
}

void TestFileXml::deletedByPresence()
{
    QFETCH(QByteArray, attribute);
    QFETCH(bool, deleted);

    QCOMPARE(readFile("<file name=\"f\" " + attribute + "/>").deleted, deleted);
    // Files and folders must follow the same rule, so the row is spliced into both elements.
    QCOMPARE(readFolder("<folder name=\"d\" " + attribute + "/>").deleted, deleted);
}

void TestFileXml::currentRevisionFallsBack()
{
    const File file = readFile("<file><revision><number>7</number><state>COMPLETED</state>"
                               "<size>5</size></revision></file>");
    // The revision is stored, but it is not marked as current. currentRevision() must then return
    // a default object and not the nearest revision it has.
    QCOMPARE(file.revisions.size(), 1);
    const Revision none = file.currentRevision();
    QCOMPARE(none.number, 0);
    QVERIFY(none.state.isEmpty());
    QCOMPARE(none.size, qint64(0));
    QVERIFY(!none.created.isValid());
}

void TestFileXml::emptyElementsKeepDefaults()
{
    const File file = readFile("<file><path/><abspath></abspath><currentRevision><size>12x</size>"
                               "<number></number><chunk><length/></chunk></currentRevision></file>");
    QVERIFY(file.path.isEmpty());
    QVERIFY(file.abspath.isEmpty());
    QVERIFY(file.name.isEmpty());
    QVERIFY(file.uuid.isEmpty());
    const Revision revision = file.currentRevision();
    // Leading digits are not enough: "12x" is rejected as a whole and does not become 12.
    QCOMPARE(revision.size, qint64(0)); // not a number
    QCOMPARE(revision.number, 0);
    // Chunk fields default to -1, unlike the revision's 0, so an unset start can be told from a
    // chunk that begins at offset 0.
    QCOMPARE(revision.chunks.value(0).length, qint64(-1));
    QCOMPARE(revision.chunks.value(0).start, qint64(-1));
}

void TestFileXml::truncatedFileKeepsWhatWasRead()
{
    const QByteArray whole(kFile);
    // The cut falls after the end tag of the current revision, so that revision is complete and
    // the file element is the one left open.
    const int cut = whole.indexOf("<latestRevision>");
    // Must be registered before the parse that prints the message, and the test fails if the
    // message does not appear.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("File::File.*Error during parsing"));
    QXmlStreamReader reader(whole.left(cut));
    const File file(reader);
    // The constructor reports nothing itself; the caller learns of the cut from the reader it
    // passed in.
    QVERIFY(reader.hasError());
    QCOMPARE(file.name, QStringLiteral("a.jpg"));
    QCOMPARE(file.revisions.size(), 1);
    QCOMPARE(file.currentRevision().chunks.size(), 2);
}

void TestFileXml::noFileElement()
{
    QXmlStreamReader reader(QByteArray("<other><path>x</path></other>"));
    const File file(reader);
    QVERIFY(!reader.hasError());
    QVERIFY(file.name.isEmpty());
    QVERIFY(file.revisions.isEmpty());
    // Read from a fresh reader, a text field outside any file is still taken.
    QCOMPARE(file.path, QStringLiteral("x"));
}

void TestFileXml::readsFolderTree()
{
    // Files are accepted both inside a files element and directly under a folder. The last one
    // follows the nested folders, so it lands in the root only if reading returns to the right
    // level after them.
    const Folder folder = readFolder(R"(<folder name="root">
      <path>/alice/PC</path><abspath>/alice/PC/root</abspath>
      <files><file name="top.txt"><path>/alice/PC/root</path></file></files>
      <folders>
        <folder name="a" deleted="x"><path>/alice/PC/root</path>
          <folders><folder name="a1"><file name="deep.txt"/></folder></folders>
        </folder>
        <folder name="b"><path>/alice/PC/root</path></folder>
      </folders>
      <file name="after.txt"/>
    </folder>)");
    QCOMPARE(folder.name, QStringLiteral("root"));
    QVERIFY(!folder.deleted);
    QCOMPARE(folder.path, QStringLiteral("/alice/PC"));
    QCOMPARE(folder.abspath, QStringLiteral("/alice/PC/root"));
    QCOMPARE(folder.fullPath(), QStringLiteral("/alice/PC/root"));
    QCOMPARE(folder.files.size(), 2);
    QCOMPARE(folder.files[1].name, QStringLiteral("after.txt"));
    QCOMPARE(folder.folders.size(), 2);
    QVERIFY(folder.folders[0].deleted);
    QCOMPARE(folder.folders[0].folders.size(), 1);
    QCOMPARE(folder.folders[0].folders[0].name, QStringLiteral("a1"));
    // The deepest file belongs to the folder directly around it, not to the ones further up.
    QCOMPARE(folder.folders[0].folders[0].files.value(0).name, QStringLiteral("deep.txt"));
    QCOMPARE(folder.folders[1].name, QStringLiteral("b"));
    // This folder has no abspath element, so the full path is put together from its path and name.
    QCOMPARE(folder.folders[1].fullPath(), QStringLiteral("/alice/PC/root/b"));
}

// Nesting comes from the input, so recursion without a limit would exhaust the stack. The reader
// has to stop at a fixed depth with an error and still keep the levels it has built.
void TestFileXml::deepFoldersFailInsteadOfOverflowing()
{
    QByteArray xml;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i)
        xml += "<folder name=\"f\"><folders>";
    // The elements are never closed, so the input would end in an error anyway; asking for
    // "nested" in the message proves that the depth limit was the cause.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Folder::Folder.*Error during parsing.*nested"));
    QXmlStreamReader reader(xml);
    const Folder folder(reader);
    QVERIFY(reader.hasError());
    int levels = 0;
    // Counts the steps from parent to child, so a chain of n folders gives n - 1. The expected
    // value therefore means that kMaxFolderDepth folders exist, the root included.
    for (const Folder *f = &folder; !f->folders.isEmpty(); f = &f->folders.first())
        ++levels;
    QCOMPARE(levels, xml::kMaxFolderDepth - 1);
}

void TestFileXml::fileListReadsEveryFile()
{
    FileListParser parser;
    // The second file sits inside a folder and must still join the same flat list, in document
    // order.
    parser.read(R"(<files><file name="a"><currentRevision><state>UPLOADING</state></currentRevision></file>
                   <folder name="x"><file name="b" deleted=""/></folder><file name="c"/></files>)");
    const std::shared_ptr<FileList> list = parser.result();
    QCOMPARE(list->files.size(), size_t(3));
    QCOMPARE(list->files[0].currentRevision().state, QStringLiteral("UPLOADING"));
    QVERIFY(list->files[1].deleted);
    QCOMPARE(list->files[2].name, QStringLiteral("c"));
}

void TestFileXml::fileListSplitAnywhereGivesSameResult_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QStringList>("expected");
    // An expected line gives name, uuid, path, deleted flag, number of revisions and current size.
    // An empty field leaves two spaces in a row: "a u1  0 2 5" has no path.
    QTest::newRow("plain") << QByteArray(R"(<?xml version="1.0"?><files>
        <file name="a" uuid="u1"><currentRevision><state>UPLOADING</state><size>5</size></currentRevision>
          <revision><state>COMPLETED</state></revision></file>
        <file name="b&amp;c" deleted=""><path>/x/y</path></file><file name="d"/></files>)")
                           << QStringList { QStringLiteral("a u1  0 2 5"), QStringLiteral("b&c  /x/y 1 0 0"),
                                  QStringLiteral("d   0 0 0") };
    // What only looks like the end of a file: a piece that ends after it
    // must not hand the reader a file without its end.
    QTest::newRow("end tags in comments, CDATA, instructions, values")
        << QByteArray(R"(<files><file uuid='q"/>' name="a>/b"><!-- a> </file> --><?pi a> </file>?>)"
                      R"(<path><![CDATA[/p> </file>]]></path><currentRevision><size>7</size>)"
                      R"(</currentRevision></file ><file name="e" /></files>)")
        << QStringList { QStringLiteral("a>/b q\"/> /p> </file> 0 1 7"), QStringLiteral("e   0 0 0") };
    // The prefixed file counts like a plain one, while x:fileset merely begins with the same
    // letters and must be left out.
    QTest::newRow("prefixed names") << QByteArray(R"(<files xmlns:x="urn:x"><x:file name="a"><path>/p</path>)"
                                                  R"(</x:file><x:fileset/><file name="b"/></files>)")
                                    << QStringList { QStringLiteral("a  /p 0 0 0"),
                                           QStringLiteral("b   0 0 0") };
}

void TestFileXml::fileListSplitAnywhereGivesSameResult()
{
    QFETCH(QByteArray, doc);
    QFETCH(QStringList, expected);
    const auto describe = [](const FileList &list) {
        QStringList lines;
        for (const File &f : list.files)
            lines << QStringLiteral("%1 %2 %3 %4 %5 %6")
                         .arg(f.name, f.uuid, f.path)
                         .arg(f.deleted)
                         .arg(f.revisions.size())
                         .arg(f.currentRevision().size);
        return lines;
    };
    FileListParser whole;
    whole.read(doc);
    // Checked against fixed text first, so the split runs below cannot all agree on a wrong
    // result.
    QCOMPARE(describe(*whole.result()), expected);

    // Offsets 0 and doc.size() give an empty piece, which must change nothing.
    for (int cut = 0; cut <= doc.size(); ++cut) {
        FileListParser parser;
        parser.read(doc.left(cut));
        parser.read(doc.mid(cut));
        QVERIFY2(describe(*parser.result()) == expected, qPrintable(QString::number(cut)));
    }
    // One byte at a time splits all tags, entities and markers in the same run, so the state must
    // survive many calls and not just one.
    FileListParser bytewise;
    for (char c : doc)
        bytewise.read(QByteArray(1, c));
    QCOMPARE(describe(*bytewise.result()), expected);
}

void TestFileXml::largeFileListReadsWhole()
{
    // Larger than the slices the reader takes a body in, with a two-byte
    // character across the first slice boundary.
    const QString name = QString(500, QChar(0xe9));
    const QByteArray file = "<file name=\"" + name.toUtf8() + "\"><path>/p</path></file>";
    // Comes to 3036 files, close to three slices of 1 << 20 bytes.
    const int count = 3 * (1 << 20) / file.size();
    const QByteArray utf8 = name.toUtf8();
    QByteArray doc;
    bool straddles = false;
    // Padding in the root tag shifts what follows by one byte per turn until the slice boundary
    // falls inside a character.
    for (int pad = 0; pad < file.size() && !straddles; ++pad) {
        doc = "<files" + QByteArray(pad, ' ') + '>' + file.repeated(count) + "</files>";
        // The search starts at the first offset from which a name would reach past the boundary.
        const int start = doc.indexOf(utf8, (1 << 20) - utf8.size() + 1);
        // An odd distance from the name's start to the boundary means that a two-byte character is
        // split. Without padding the name starts at 1048451, which is 125 bytes before 1048576, so
        // the first turn already fits.
        straddles = start >= 0 && start < (1 << 20) && ((1 << 20) - start) % 2 == 1;
    }
    // Guards the setup: if the lengths change and no padding fits, the test fails here instead of
    // passing without testing the boundary.
    QVERIFY(straddles);
    FileListParser parser;
    parser.read(doc);
    const std::vector<File> &files = parser.result()->files;
    QCOMPARE(files.size(), size_t(count));
    for (const File &f : files)
        QVERIFY(f.name == name && f.path == QLatin1String("/p"));
}

QTEST_GUILESS_MAIN(TestFileXml)
#include "tst_filexml.moc"
