/*
 * Checks how HToken is read from an XML reply and that it survives a trip through QVariant. The
 * reading test feeds a byte array to a QXmlStreamReader, and fromXml() takes what it needs from
 * that reader. The valid flag tells whether the document could be read to its end, not whether a
 * token was found.
 */
#include "htoken.h"

#include <QXmlStreamReader>
#include <QtTest>

class TestHToken : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void copiesEveryField();
};

void TestHToken::reads_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("user");
    QTest::newRow("token reply") << QByteArray(
        "<token><authToken>abc</authToken><username>joe</username></token>")
                                 << true << "abc"
                                 << "joe";
    // The user name stands outside the token element here and is still found, so the fields are
    // matched by element name and not by their depth.
    QTest::newRow("nested, other elements ignored") << QByteArray(
        "<?xml version=\"1.0\"?><r><x>1</x><token><authToken>t1</authToken></token>"
        "<username>ann</username></r>") << true << "t1"
                                                    << "ann";
    QTest::newRow("later element wins")
        << QByteArray("<t><authToken>a</authToken><authToken>b</authToken></t>") << true << "b"
        << "";
    // Still valid, with an empty token. A caller that needs a token has to test the text as well
    // as the flag.
    QTest::newRow("empty authToken") << QByteArray("<token><authToken/><username>joe</username></token>")
                                     << true << ""
                                     << "joe";
    // What was complete before the break is kept, so the token is "abc" although valid is false.
    // The unfinished "jo" is dropped.
    QTest::newRow("breaks off") << QByteArray("<token><authToken>abc</authToken><username>jo") << false
                                << "abc"
                                << "";
    QTest::newRow("not xml") << QByteArray("<html><body>Sign in</body>") << false << ""
                             << "";
    QTest::newRow("empty body") << QByteArray() << false << ""
                                << "";
}

void TestHToken::reads()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, valid);
    QFETCH(QString, token);
    QFETCH(QString, user);
    QXmlStreamReader reader(xml);
    const HToken t = HToken::fromXml(reader);
    QCOMPARE(t.valid, valid);
    QCOMPARE(t.token, token);
    QCOMPARE(t.username, user);
}

void TestHToken::copiesEveryField()
{
    HToken a;
    QVERIFY(!a.valid);
    QCOMPARE(a.extra, 0);
    a.valid = true;
    a.token = "t";
    a.username = "u";
    a.extra = 7;
    // The fields hold values that differ from the defaults, so one lost in the copy would show.
    const QVariant v = QVariant::fromValue(a);
    const HToken b = v.value<HToken>();
    QVERIFY(b.valid);
    QCOMPARE(b.token, QStringLiteral("t"));
    QCOMPARE(b.username, QStringLiteral("u"));
    QCOMPARE(b.extra, 7);
}

QTEST_GUILESS_MAIN(TestHToken)
#include "tst_htoken.moc"
