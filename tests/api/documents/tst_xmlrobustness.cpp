/*
 * Sends oversized, deeply nested, truncated and wrongly encoded documents through the XML readers
 * and checks that they return and refuse what they should. readEverything gives one document to
 * many readers, but its verdict comes from the error reader alone; the rest pass by coming back
 * without a crash or a hang. Later tests pin the exact limits on document size, attributes and
 * markup length. They also feed input in pieces, because a limit that started afresh with each
 * piece would not hold.
 */
#include "channel.h"
#include "errorreply.h"
#include "filelistparser.h"
#include "guardedxmlreader.h"
#include "hftpuser.h"
#include "linksbycustomergroupresult.h"
#include "linksbyusernameresult.h"
#include "modelistparser.h"
#include "modeliststreamparser.h"
#include "sharecreatedreply.h"
#include "sharedfolderlistparser.h"
#include "xmlguard.h"

#include <QTextCodec>
#include <QtTest>

using namespace Hftp;

namespace {

// Runs every reader over the bytes; returns whether the error reader saw a
// broken document.
bool readEverything(const QByteArray &xml)
{
    {
        // Each record reader gets a reader of its own, since parsing uses up the input. The
        // constructors do the parsing, so creating the object is the whole test.
        xml::GuardedXmlReader reader(xml, xml::kMaxRecordBody);
        User user(reader);
    }
    {
        xml::GuardedXmlReader reader(xml, xml::kMaxRecordBody);
        Folder folder(reader);
    }
    {
        xml::GuardedXmlReader reader(xml, xml::kMaxRecordBody);
        Mountpoint mountpoint(reader);
    }
    {
        xml::GuardedXmlReader reader(xml, xml::kMaxRecordBody);
        readChannel(reader);
    }
    {
        xml::GuardedXmlReader reader(xml, xml::kMaxRecordBody);
        readShareCreated(reader);
    }
    // These parsers take raw bytes instead of an XML reader, so any checks on the input have to
    // happen inside them.
    FileListParser files;
    files.read(xml);
    ModeListParser list;
    list.read(xml);
    ModeListStreamParser stream;
    stream.readListStream(xml);
    SharedFolderListParser shares;
    shares.read(xml);
    LinksByUsernameResult byUser;
    byUser.read(xml);
    LinksByCustomerGroupResult byBrand;
    byBrand.read(xml);
    return ErrorReply::read(xml).reason == QLatin1String("client-xml-parse-error");
}

// All opening strings come before all closing ones, which nests them: repeat("<x>", 2, "</x>")
// gives "<x><x></x></x>".
QByteArray repeat(const QByteArray &open, int times, const QByteArray &close = QByteArray())
{
    QByteArray xml;
    xml.reserve((open.size() + close.size()) * times);
    for (int i = 0; i < times; ++i)
        xml += open;
    for (int i = 0; i < times; ++i)
        xml += close;
    return xml;
}

// The names are numbered because a repeated attribute is an XML error in itself and would hide the
// limit under test.
QByteArray attributes(int count)
{
    QByteArray xml;
    for (int i = 0; i < count; ++i)
        xml += " a" + QByteArray::number(i) + "=\"\"";
    return xml;
}

} // namespace

class TestXmlRobustness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileDocuments_data();
    void hostileDocuments();
    void everyTruncation();
    void externalEntitiesStayUnresolved();
    void documentsAreBoundBySize_data();
    void documentsAreBoundBySize();
    void refusalHoldsAcrossPieces_data();
    void refusalHoldsAcrossPieces();
    void markupTokensAreBounded_data();
    void markupTokensAreBounded();
};

void TestXmlRobustness::initTestCase()
{
    // The readers' own lines about broken documents would drown the output.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    // The call with nullptr hands back the handler that was in force, and everything except the
    // matching debug lines is passed on to it. It is static so that the lambda can use it without
    // a capture, which a plain function pointer would not allow.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (type != QtDebugMsg || !message.contains(QLatin1String("Error during parsing")))
            previous(type, context, message);
    });
}

void TestXmlRobustness::hostileDocuments_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("broken");

    // Each entity repeats the one before it many times, so the text grows by that factor at every
    // level while the document itself stays small.
    QTest::newRow("entity expansion") << QByteArray(
        "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<error><message>&d;</message><link>&d;</link></error>")
                                      << true;
    QTest::newRow("external entity") << QByteArray("<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                                   "<error><message>&x;</message></error>")
                                     << true;
    // Each reference is small and under the reader's own expansion guard, together gigabytes.
    QTest::newRow("many references to one large entity") << "<!DOCTYPE e [<!ENTITY e \""
            + QByteArray(10000, 'e') + "\">]><error><message>" + repeat("&e;", 90000)
            + "</message></error>" << true;
    // A declared encoding must not hide a declaration from the guard.
    const QString declared = QStringLiteral(
        "<!DOCTYPE e [<!ENTITY x \"hi\">]><error><code>1</code><message>&x;</message></error>");
    QTest::newRow("declaration in EBCDIC") << "<?xml version=\"1.0\" encoding=\"IBM500\"?>"
            + QTextCodec::codecForName("IBM500")->fromUnicode(declared)
                                           << true;
    // In UTF-16 a zero byte sits beside each of these letters, so a plain byte search for the
    // declaration would miss it.
    QTest::newRow("declaration in UTF-16")
        << QTextCodec::codecForName("UTF-16LE")->fromUnicode(declared) << true;
    // A byte order mark alone is no reason to refuse a document.
    QTest::newRow("UTF-8 with its byte order mark")
        << QByteArray("\xef\xbb\xbf<error><code>1</code></error>") << false;
    // The guard has to look past a leading comment, and a DOCTYPE is refused even when it declares
    // no entities.
    QTest::newRow("declaration after a comment")
        << QByteArray("<!-- a note --><!DOCTYPE e><error><code>1</code></error>") << true;
    // The document is well formed, so only a limit on attributes can make it broken.
    QTest::newRow("attribute flood") << "<error" + attributes(100000) + "><code>1</code></error>" << true;
    // Text that merely looks like a declaration must pass, and the ">" inside the quoted attribute
    // must not be taken for the end of the tag.
    QTest::newRow("declarations quoted in text, CDATA and comments")
        << QByteArray("<!-- <!DOCTYPE x> --><error note=\"a>b\"><code>1</code><message>"
                      "<![CDATA[<!DOCTYPE y [<!ENTITY z \"v\">]>]]>&lt;!ENTITY</message></error>")
        << false;
    // Folders nest within folders, so a reader that calls itself for each level could run out of
    // stack here.
    QTest::newRow("deep folders") << repeat("<folder><folders>", 50000) << true;
    QTest::newRow("deep devices") << repeat("<user><device><mountPoint><folder>", 20000) << true;
    // Every tag is closed, so the error reader finds nothing broken even at 100000 levels of
    // unknown elements.
    QTest::newRow("deep unknown") << repeat("<x>", 100000, "</x>") << false;
    // The size is the largest signed 64-bit value, so adding up just two of these files already
    // goes beyond the range.
    QTest::newRow("many files") << "<l>"
            + repeat("<file name=\"f\"><currentRevision><state>COMPLETED</state>"
                     "<size>9223372036854775807</size></currentRevision></file>",
                2000)
            + "</l>" << false;
    // The capacity exceeds 64 bits, -2147483649 is one below the smallest 32-bit int, and
    // 4294967297 is 2^32 + 1. Numbers out of range do not make the document broken.
    QTest::newRow("huge numbers") << QByteArray(
        "<user><capacity>99999999999999999999999</capacity>"
        "<max-devices>-2147483649</max-devices><cr>4294967297</cr></user>")
                                  << false;
    QTest::newRow("html") << QByteArray("<html><head><title>502</title></head><body><hr></body></html>")
                          << true;
    // The length is given explicitly because the zero byte at the front would otherwise end the
    // string at once.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<\x01\x02>\x80\x81", 10) << true;
    QTest::newRow("bom and utf16") << QByteArray("\xff\xfe<\x00u\x00>\x00", 8) << true;
    // No data at all is not reported as a parse error.
    QTest::newRow("empty") << QByteArray() << false;
}

void TestXmlRobustness::hostileDocuments()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, broken);
    QCOMPARE(readEverything(xml), broken);
}

void TestXmlRobustness::everyTruncation()
{
    // Elements for many of the readers are mixed into one document, so the cuts stop different
    // readers in the middle of their work.
    const QByteArray doc = R"(<?xml version="1.0"?><user><username>a&amp;b</username>
      <read-locked>true</read-locked><locked-cause><![CDATA[EXPIRE_LOCK]]></locked-cause>
      <device><name>PC</name><mountPoint><name>M</name><deleted/><folder name="f"><folders>
      <folder name="g" deleted=""><file name="x" uuid="u"><currentRevision><state>COMPLETED</state>
      <chunk><length>1</length></chunk></currentRevision></file></folder></folders></folder>
      </mountPoint></device><sharedFolder uuid="s" path="/b/Harvo/Sync/x"><member username="m"/>
      <operation type="delete">SUCCESS</operation></sharedFolder><pc><bin><url>u</url></bin></pc>
      <error><code>1</code></error><stats><files>1</files></stats></user>)";
    // The error reader stops at its own end element and sees nothing after it.
    const int errorEnd = doc.indexOf("</error>") + 8;
    // The prefix ending exactly at errorEnd is the first that holds the complete error element.
    // Shorter ones are broken; longer ones are not, although the user element is still open.
    for (int cut = 1; cut <= doc.size(); ++cut) {
        const bool broken = readEverything(doc.left(cut));
        QVERIFY2(broken == (cut < errorEnd), qPrintable(QString::number(cut)));
    }
}

void TestXmlRobustness::externalEntitiesStayUnresolved()
{
    const ErrorReply reply = ErrorReply::read("<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                              "<error><code>1</code><message>&x;</message></error>");
    // The document says code 1, but a refused document yields none of its own values, only the
    // client's reason.
    QCOMPARE(reply.code, 0);
    QCOMPARE(reply.reason, QStringLiteral("client-xml-parse-error"));
    // The file named by the entity normally has an entry for root, so that word would betray that
    // its content was loaded.
    QVERIFY(!reply.message.contains(QLatin1String("root")));
}

void TestXmlRobustness::documentsAreBoundBySize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("at the bound") << 100 << false;
    QTest::newRow("one byte above") << 101 << true;
}

void TestXmlRobustness::documentsAreBoundBySize()
{
    QFETCH(int, size);
    QFETCH(bool, refused);
    // The two tags take 7 bytes, so a size of 100 means 93 letters between them.
    const QByteArray doc = "<a>" + QByteArray(size - 7, 'x') + "</a>";
    xml::GuardedXmlReader reader(100);
    // The piece that crosses the bound never reaches the parser.
    reader.addData(doc.left(50));
    // The bound applies to the sum: 50 + 51 bytes are refused although neither piece exceeds 100
    // by itself.
    reader.addData(doc.mid(50));
    QString text;
    // atEnd also turns true after an error, so a refusal ends the loop. The text is appended
    // because it may arrive as several tokens.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters)
            text += reader.text();
    }
    QCOMPARE(reader.hasError(), refused);
    // The text is complete exactly when the document was accepted. After a refusal the first piece
    // can supply at most 47 letters.
    QCOMPARE(text.size() == size - 7, !refused);
}

void TestXmlRobustness::refusalHoldsAcrossPieces_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("refused");
    const QByteArray file = "<file><path>/a</path><size>1</size></file>";
    QTest::newRow("plain listing") << "<liststream>" + file + "</liststream>" << false;
    QTest::newRow("declaration") << "<!DOCTYPE l [<!ENTITY e \"x\">]><liststream>" + file + "</liststream>"
                                 << true;
    QTest::newRow("declaration in UTF-16") << QTextCodec::codecForName("UTF-16LE")
                                                  ->fromUnicode(QStringLiteral("<!DOCTYPE l><liststream>")
                                                      + file + QStringLiteral("</liststream>"))
                                           << true;
    // 65 and 64 attributes pin the limit from both sides: 64 is still allowed.
    QTest::newRow("65 attributes") << "<liststream" + attributes(65) + ">" + file + "</liststream>" << true;
    QTest::newRow("64 attributes") << "<liststream" + attributes(64) + ">" + file + "</liststream>" << false;
}

void TestXmlRobustness::refusalHoldsAcrossPieces()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, refused);
    ModeListStreamParser parser;
    bool done = false;
    // Byte by byte, a declaration or tag never lies within one piece, so the guard must remember
    // where it is between calls. After the loop, done holds the answer to the last byte.
    for (char c : xml)
        done = parser.readListStream(QByteArray(1, c));
    QCOMPARE(parser.hasError(), refused);
    QCOMPARE(done, !refused);
    // The refused part comes before the file, so nothing after it may reach the result.
    QCOMPARE(parser.result()->files.size(), size_t(refused ? 0 : 1));
}

void TestXmlRobustness::markupTokensAreBounded_data()
{
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("close");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("refused");
    const int bound = int(xml::XmlGuard::kMaxMarkupBytes);
    // The filler alone is as long as the bound, so the marks around it push the token over.
    QTest::newRow("comment") << QByteArray("<!--") << QByteArray("-->") << bound << true;
    QTest::newRow("CDATA") << QByteArray("<file><path><![CDATA[") << QByteArray("]]></path></file>") << bound
                           << true;
    QTest::newRow("instruction") << QByteArray("<?pi ") << QByteArray("?>") << bound << true;
    // A single long value is refused as well; the limit concerns length, not just the number of
    // attributes.
    QTest::newRow("attribute value") << QByteArray("<file a=\"") << QByteArray("\"></file>") << bound << true;
    // The 16 bytes left free are more than the 7 that the comment marks need, so this token stays
    // below the bound.
    QTest::newRow("long comment within the bound")
        << QByteArray("<!--") << QByteArray("-->") << bound - 16 << false;
}

void TestXmlRobustness::markupTokensAreBounded()
{
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, close);
    QFETCH(int, length);
    QFETCH(bool, refused);
    const QByteArray file = "<file><path>/a</path><size>1</size></file>";
    const QByteArray xml = "<liststream>" + open + QByteArray(length, 'x') + close + file + "</liststream>";
    ModeListStreamParser parser;
    bool done = false;
    // mid shortens the last piece to what remains, so the size need not be a multiple of 64 KiB.
    for (int at = 0; at < xml.size(); at += 64 * 1024)
        done = parser.readListStream(xml.mid(at, 64 * 1024));
    QCOMPARE(parser.hasError(), refused);
    // Parsing must also finish when nothing was refused: the accepted long comment may not swallow
    // the file and closing tag after it.
    QCOMPARE(done, !refused);
}

QTEST_GUILESS_MAIN(TestXmlRobustness)
#include "tst_xmlrobustness.moc"
