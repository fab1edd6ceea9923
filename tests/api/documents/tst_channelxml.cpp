/*
 * Feeds small XML documents to readChannel() and compares the Channel that comes back with
 * expected text. A document goes through read(), which wraps it in a QXmlStreamReader, and
 * describe() then flattens an entry to one string, so that a mismatch shows the whole entry. The
 * cases cover where an entry stands in the document, input cut off part way, and the text built by
 * update_info_text().
 */
#include "channel.h"

#include <QtTest>

using namespace Hftp;

namespace {

// The mac part lists its script before its bin, the reverse of pc, so a reader relying on element
// order would swap the two.
const QByteArray kManifest = R"(<?xml version="1.0"?>
<update>
  <version>2.5.1</version>
  <pc>
    <bin><url>/win/setup.exe</url><size>1048576</size><md5>aa11</md5><name>setup.exe</name></bin>
    <script><url>/win/run.cmd</url><size>12</size><md5>bb22</md5><name>run.cmd</name></script>
  </pc>
  <mac>
    <script><url>/mac/run.sh</url><size>13</size><md5>cc33</md5><name>run.sh</name></script>
    <bin><url>/mac/app.dmg</url><size>2048</size><md5>dd44</md5><name>app.dmg</name></bin>
  </mac>
</update>)";

Channel read(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return readChannel(reader);
}

QString describe(const ChannelEntry &e)
{
    return QStringLiteral("%1|%2|%3|%4").arg(e.url).arg(e.size).arg(e.md5, e.name);
}

} // namespace

class TestChannelXml : public QObject
{
    Q_OBJECT

private slots:
    void readsManifest();
    void entriesByPlace_data();
    void entriesByPlace();
    void truncatedAnywhereEnds();
    void infoText();
};

void TestChannelXml::readsManifest()
{
    const Channel channel = read(kManifest);
    QCOMPARE(channel.version, QStringLiteral("2.5.1"));
    QCOMPARE(describe(channel.pcBin), QStringLiteral("/win/setup.exe|1048576|aa11|setup.exe"));
    QCOMPARE(describe(channel.pcScript), QStringLiteral("/win/run.cmd|12|bb22|run.cmd"));
    QCOMPARE(describe(channel.macBin), QStringLiteral("/mac/app.dmg|2048|dd44|app.dmg"));
    QCOMPARE(describe(channel.macScript), QStringLiteral("/mac/run.sh|13|cc33|run.sh"));
    QVERIFY(!channel.force);

    // The round trip needs Channel to be known to the meta-type system and to be copyable.
    const QVariant carried = QVariant::fromValue(channel);
    QCOMPARE(describe(carried.value<Channel>().macBin), describe(channel.macBin));
}

void TestChannelXml::entriesByPlace_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("entries"); // pcBin, pcScript, macBin, macScript

    const QString empty = QStringLiteral("|0||");
    QTest::newRow("pc bin only") << QByteArray("<u><pc><bin><url>/a</url><size>5</size></bin></pc></u>")
                                 << QStringList { "/a|5||", empty, empty, empty };
    // The first bin has neither pc nor mac around it and must be dropped; the second shows that
    // reading goes on afterwards.
    QTest::newRow("bin outside pc and mac")
        << QByteArray("<u><bin><url>/x</url></bin><mac><bin><name>m</name></bin></mac></u>")
        << QStringList { empty, empty, "|0||m", empty };
    // Text that is no number yields 0, the same as a missing size.
    QTest::newRow("size not a number") << QByteArray("<u><pc><bin><size>big</size></bin></pc></u>")
                                       << QStringList { empty, empty, empty, empty };
    QTest::newRow("empty") << QByteArray() << QStringList { empty, empty, empty, empty };
}

void TestChannelXml::entriesByPlace()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, entries);
    const Channel c = read(xml);
    QCOMPARE(
        QStringList({ describe(c.pcBin), describe(c.pcScript), describe(c.macBin), describe(c.macScript) }),
        entries);
}

void TestChannelXml::truncatedAnywhereEnds()
{
    // The entry reader must stop at the end of the data, never wait for an end tag.
    for (int cut = 0; cut < kManifest.size(); ++cut) {
        const Channel channel = read(kManifest.left(cut));
        // Up to this offset the mac part has not begun, so a filled macBin would mean a pc entry
        // landed in the wrong place.
        if (cut < kManifest.indexOf("</pc>"))
            QVERIFY(channel.macBin.url.isEmpty());
    }
    // The first script element is the one in pc, so this cut leaves a finished bin and nothing of
    // the script.
    const Channel half = read(kManifest.left(kManifest.indexOf("<script>")));
    QCOMPARE(half.pcBin.name, QStringLiteral("setup.exe"));
    QVERIFY(half.pcScript.url.isEmpty());
}

void TestChannelXml::infoText()
{
    QCOMPARE(read(kManifest).update_info_text(),
        QStringLiteral("\nWin: [ aa11 : 1048576 ] /win/setup.exe \nMac: [ dd44 : 2048 ] /mac/app.dmg"));
    QCOMPARE(Channel().update_info_text(), QStringLiteral("\nWin: [  : 0 ]  \nMac: [  : 0 ] "));
}

QTEST_GUILESS_MAIN(TestChannelXml)
#include "tst_channelxml.moc"
