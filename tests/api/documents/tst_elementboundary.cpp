/*
 * Checks that ElementBoundary::scan() reports cuts in a byte stream that leave no "file" element
 * open. allowedCuts() works out the permitted offsets with a full QXmlStreamReader pass, and the
 * test compares against them the cuts the scanner finds when the same document arrives in two
 * pieces. The scanner carries its state from one piece to the next, so each split starts with a
 * new one.
 */
#include "elementboundary.h"

#include <QTest>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>

using Hftp::xml::ElementBoundary;

namespace {

// Where a cut may fall, by a full read of the document: outside every
// "file" element and outside every tag, comment, CDATA section and
// instruction. Offsets are bytes: the documents here are ASCII.
QVector<bool> allowedCuts(const QByteArray &xml)
{
    // One slot more than there are bytes, since a cut after the last byte is valid too.
    QVector<bool> allowed(xml.size() + 1, false);
    allowed[0] = true;
    QXmlStreamReader reader(xml);
    int open = 0;
    qint64 previous = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        const qint64 end = reader.characterOffset();
        // name() leaves out the prefix, so x:file counts as a file and x:filex does not.
        if (reader.isStartElement() && reader.name() == QLatin1String("file"))
            ++open;
        else if (reader.isEndElement() && reader.name() == QLatin1String("file"))
            --open;
        else if (reader.isCharacters() && !reader.isCDATA() && open == 0)
            std::fill(allowed.begin() + previous, allowed.begin() + end, true);
        allowed[int(end)] = open == 0;
        previous = end;
    }
    // An empty table makes the caller fail, so a malformed sample cannot pass unnoticed.
    if (reader.hasError())
        return {};
    return allowed;
}

} // namespace

class TestElementBoundary : public QObject
{
    Q_OBJECT

private slots:
    void cutsOnlyBetweenElements_data();
    void cutsOnlyBetweenElements();
};

void TestElementBoundary::cutsOnlyBetweenElements_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("plain") << QByteArray(
        "<list><file><path>/a</path></file><file><path>/b</path></file></list>");
    QTest::newRow("markup that looks like a file")
        << QByteArray("<list><!-- <file> --><file><path><![CDATA[</file>]]></path><?pi </file> ?></file>"
                      "<file a=\"&lt;/file>\" b='>'><path>/c</path></file><file c=\"/>\" "
                      "d='/>'><path>/f</path></file></list>");
    QTest::newRow("prefixed and empty")
        << QByteArray("<x:list xmlns:x=\"u\"><x:file/><x:file><x:path>/d</x:path></x:file><x:filex>"
                      "</x:filex><file/></x:list>");
    // The end of the inner file is no valid cut; the depth must return to zero first.
    QTest::newRow("nested of the same name")
        << QByteArray("<list><file><file><path>/e</path></file></file><file>\n</file >\n</list>");
}

// Split anywhere, the bytes before a reported cut hold no file element still
// open, and the whole document is handed on by its end.
void TestElementBoundary::cutsOnlyBetweenElements()
{
    QFETCH(QByteArray, xml);
    const QVector<bool> allowed = allowedCuts(xml);
    QVERIFY(!allowed.isEmpty());
    // Both ends are included, so an empty first or second piece is tried as well.
    for (int split = 0; split <= xml.size(); ++split) {
        ElementBoundary boundary(QLatin1String("file"));
        int handed = 0;
        const QByteArray pieces[] = { xml.left(split), xml.mid(split) };
        int offset = 0;
        for (const QByteArray &piece : pieces) {
            const int cut = boundary.scan(piece.constData(), piece.size());
            // A negative result means that this piece offers no cut. Otherwise the cut counts from
            // the start of the piece, so the length of the earlier piece is added.
            if (cut >= 0) {
                QVERIFY(cut <= piece.size());
                handed = offset + cut;
                QVERIFY2(allowed.at(handed),
                    qPrintable(QStringLiteral("split %1, cut %2").arg(split).arg(handed)));
            }
            offset += piece.size();
        }
        QCOMPARE(handed, xml.size());
    }
}

QTEST_GUILESS_MAIN(TestElementBoundary)
#include "tst_elementboundary.moc"
