/*
 * Feeds change log XML to a reader in pieces and requires the same files and root wherever the
 * stream is cut. The document read as one piece is the yardstick: its file count, readability and
 * root are checked first, then the readings of the cut document are compared with it. Files are
 * flattened to strings, so a difference in one of the listed fields shows up as a differing line.
 */
#include "changelog/changelogreader.h"

#include <QtTest>

using HDownload::ChangeLogReader;
using SyncFile = SyncManagerMessage::SyncFile;

namespace {

// Path and name go in with one arg call, so a place marker that happens to stand in the path is
// not filled with the name.
QString describe(const SyncFile &f)
{
    return QStringLiteral("%1/%2 r%3 %4 %5 s%6 m%7 c%8 d%9")
        .arg(f.remotePath, f.name)
        .arg(f.revision)
        .arg(f.size)
        .arg(f.checksum)
        .arg(int(f.state))
        .arg(f.modified)
        .arg(f.created)
        .arg(f.deleted);
}

// The files read from the document fed in the given pieces, and the root.
QStringList readInPieces(const QList<QByteArray> &pieces, QString *root = nullptr)
{
    // A new reader for each call, so nothing carries over from one cut to the next.
    ChangeLogReader reader(1 << 20);
    QStringList files;
    for (const QByteArray &piece : pieces) {
        reader.addData(piece);
        // Reading after each piece makes the reader stop in the middle of a tag or a text and go
        // on later. Running out of data must not count as an error: a false return adds a marker
        // line, and the list no longer matches.
        if (!reader.read([&files](const SyncFile &f) { files.append(describe(f)); }))
            files.append(QStringLiteral("<unreadable>"));
    }
    if (root)
        *root = reader.root();
    return files;
}

} // namespace

class TestChangeLogReader : public QObject
{
    Q_OBJECT

private slots:
    void sameFilesWhereverTheStreamIsCut_data();
    void sameFilesWhereverTheStreamIsCut();
};

void TestChangeLogReader::sameFilesWhereverTheStreamIsCut_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("files");
    const QByteArray head = "<?xml version=\"1.0\"?>\n<changelog><path>/alice/PC/Docs</path>\n";
    // The date has a dash before the T, unlike ISO 8601, and the reader has to cope with it.
    const QByteArray plain = "<file name=\"p.txt\"><path>/alice/PC/Docs</path><revision><number>2</number>"
                             "<state>COMPLETED</state><size>12</size>"
                             "<modified>2020-01-02-T03:04:05Z</modified>"
                             "<md5>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</md5></revision></file>\n";
    // Elements that are skipped, with children named like the fields of a file.
    const QByteArray skipped
        = "<file name=\"s.txt\"><path>/alice/PC/Docs</path><revision><number>1</number>"
          "<mime><type>text/plain</type><state>INCOMPLETE</state></mime>"
          "<updated><by><size>99</size><md5>ffffffffffffffffffffffffffffffff</md5></by></updated>"
          "<state>COMPLETED</state><size>3</size><md5>bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb</md5></revision></"
          "file>\n";
    // Has an element closed in its own tag and a folder name that ends in a space.
    const QByteArray deleted
        = "<file name=\"d.txt\" deleted=\"true\"><path>/alice/PC/Docs/sub </path><revision>"
          "<number>7</number><state>COMPLETED</state><size>0</size><mime/>"
          "<md5>cccccccccccccccccccccccccccccccc</md5></revision></file>\n";
    QTest::newRow("plain files") << head + plain + plain + "</changelog>\n" << 2;
    // Five files: two plain, two with skipped elements and the deleted one, which the reader
    // reports like the others.
    QTest::newRow("skipped elements with children") << head + plain + skipped + skipped + deleted + plain
            + "</changelog>\n" << 5;
    // The outer updated element holds a mime that holds another updated. Skipping has to follow
    // the depth, since stopping at the first closing updated tag would resume inside the outer
    // element.
    QTest::newRow("nested skipped elements") << head
            + "<file name=\"n.txt\"><path>/alice/PC/Docs</path><revision><number>1</number>"
              "<updated><mime><updated><md5>dddddddddddddddddddddddddddddddd</md5></updated></mime>"
              "<state>DELETED</state></updated><state>COMPLETED</state><size>1</size>"
              "<md5>eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee</md5></revision></file>\n</changelog>\n"
                                             << 1;
}

void TestChangeLogReader::sameFilesWhereverTheStreamIsCut()
{
    QFETCH(QByteArray, document);
    QFETCH(int, files);
    QString root;
    // Checked on its own before it serves as the yardstick, because a reader that found nothing at
    // all would still agree with itself at each cut.
    const QStringList whole = readInPieces({ document }, &root);
    QCOMPARE(whole.size(), files);
    QVERIFY(!whole.contains(QStringLiteral("<unreadable>")));
    QCOMPARE(root, QStringLiteral("/alice/PC/Docs"));
    // Runs from 1 to size - 1, so neither piece is empty.
    for (int cut = 1; cut < document.size(); ++cut) {
        const QStringList split = readInPieces({ document.left(cut), document.mid(cut) }, &root);
        // A plain comparison instead of QCOMPARE, so that the message can show where it broke: a
        // cut at byte 50 prints the 20 bytes from 40 on.
        if (split != whole)
            QFAIL(qPrintable(QStringLiteral("cut at byte %1 (\"%2\"): %3 instead of %4")
                                 .arg(cut)
                                 .arg(QString::fromUtf8(document.mid(qMax(0, cut - 10), 20)))
                                 .arg(split.join(QStringLiteral("; ")), whole.join(QStringLiteral("; ")))));
        QCOMPARE(root, QStringLiteral("/alice/PC/Docs"));
    }
    // One byte at a time.
    QList<QByteArray> bytes;
    // Here a tag or a number is spread over many reads, which a single cut cannot bring about.
    for (int i = 0; i < document.size(); ++i)
        bytes.append(document.mid(i, 1));
    QCOMPARE(readInPieces(bytes), whole);
}

QTEST_GUILESS_MAIN(TestChangeLogReader)
#include "tst_changelogreader.moc"
