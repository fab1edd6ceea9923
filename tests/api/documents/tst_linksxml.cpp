/*
 * Feeds small XML replies to the two link readers and checks which text ends up in which field,
 * then checks how HarvoLinks gathers either result into one table keyed by link kind. QtTest runs
 * each _data method first and then calls the method of the same name once per row. The two readers
 * treat repeated elements in opposite ways, so their rows are kept in separate tables and should
 * not be merged.
 */
#include "harvolinks.h"
#include "linksbycustomergroupresult.h"
#include "linksbyusernameresult.h"

#include <QtTest>

using namespace Hftp;

class TestLinksXml : public QObject
{
    Q_OBJECT

private slots:
    void byUsername_data();
    void byUsername();
    void byBrand_data();
    void byBrand();
    void linkKinds();
};

void TestLinksXml::byUsername_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("faq");
    QTest::addColumn<QString>("support");

    QTest::newRow("plain") << QByteArray("<links>\n <faqLink>https://f</faqLink>\n"
                                         " <supportLink>https://s</supportLink>\n</links>")
                           << "https://f"
                           << "https://s";
    // By username a later element overwrites an earlier one: "one" is stored first, then replaced
    // by "two".
    QTest::newRow("last wins") << QByteArray("<l><faqLink>one</faqLink><faqLink>two</faqLink></l>") << "two"
                               << "";
    // Overwriting holds for an empty element too, so the second faqLink clears the "one" already
    // stored.
    QTest::newRow("empty element empties") << QByteArray("<l><faqLink>one</faqLink><faqLink/></l>") << ""
                                           << "";
    QTest::newRow("no whitespace after root") << QByteArray("<l><faqLink>f</faqLink></l>") << "f"
                                              << "";
    // faqLink has no text of its own here and stays empty, while the supportLink inside it is
    // still found. A reader that consumed everything up to the closing faqLink tag would lose it.
    QTest::newRow("field right after field")
        << QByteArray("<l><faqLink><supportLink>s</supportLink></faqLink></l>") << ""
        << "s";
    // Text cut off by the end of the data is not taken.
    QTest::newRow("truncated") << QByteArray("<l><faqLink>f</faqLink><supportLink>s") << "f"
                               << "";
    // A proxy's error page must leave the fields empty rather than fill them with its text.
    QTest::newRow("not xml") << QByteArray("<html><body>502") << ""
                             << "";
}

void TestLinksXml::byUsername()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, faq);
    QFETCH(QString, support);
    LinksByUsernameResult result;
    result.read(xml);
    QCOMPARE(result.faqLink, faq);
    QCOMPARE(result.supportLink, support);
}

void TestLinksXml::byBrand_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("faq");
    QTest::addColumn<QString>("forgot");

    // By brand the first value is kept, the reverse of the rule by username.
    QTest::newRow("first non-empty wins")
        << QByteArray("<l><faqLink>one</faqLink><faqLink>two</faqLink></l>") << "one"
        << "";
    // An empty element does not count as the first value, so "two" can still fill the field.
    QTest::newRow("empty then value")
        << QByteArray("<l>\n  <faqLink></faqLink>\n  <faqLink>two</faqLink>\n</l>") << "two"
        << "";
    QTest::newRow("no whitespace after root")
        << QByteArray("<l><forgotPasswordURL>https://p</forgotPasswordURL></l>") << ""
        << "https://p";
}

void TestLinksXml::byBrand()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, faq);
    QFETCH(QString, forgot);
    LinksByCustomerGroupResult result;
    result.read(xml);
    QCOMPARE(result.faqLink, faq);
    QCOMPARE(result.forgotPasswordURL, forgot);
}

void TestLinksXml::linkKinds()
{
    LinksByUsernameResult user;
    user.read("<links><displayName>web.example</displayName><country>DE</country><host>h</host>"
              "<facebookLink>fb</facebookLink><faqLink>faq</faqLink><supportLink>sup</supportLink>"
              "<supportEmail>mail</supportEmail><homePageLink>home</homePageLink>"
              "<changeCreditCardLink>cc</changeCreditCardLink><photosHost>ph</photosHost>"
              "<renewSubscriptionLink>renew</renewSubscriptionLink></links>");
    const HarvoLinks links = HarvoLinks::fromResult(user, true);
    QVERIFY(links.valid);
    QVERIFY(links.text.isEmpty());
    // The keys are written as plain numbers, so a changed key shows up here. Country and host were
    // in the reply but have no entry, and a kind that is missing from the reply gets no entry
    // either, rather than an empty one.
    const QHash<int, QString> expected = { { 0, "fb" }, { 1, "sup" }, { 3, "faq" }, { 6, "home" },
        { 8, "cc" }, { 9, "web.example" }, { 10, "ph" }, { 11, "renew" }, { 12, "mail" } };
    QCOMPARE(links.links, expected);
    QVERIFY(links.link(HarvoLinks::Upgrade).isEmpty()); // no upgradeLink in the reply

    LinksByCustomerGroupResult brand;
    brand.read("<l><photosHost>ph</photosHost><upgradeLink>up</upgradeLink><displayName>d</displayName></l>");
    const HarvoLinks brandLinks = HarvoLinks::fromResult(brand, true);
    // The brand reply carries photosHost as well, yet key 10 is expected only for the username
    // result.
    QCOMPARE(brandLinks.links, (QHash<int, QString> { { 2, "up" }, { 9, "d" } }));

    // A failed request: not valid and no links.
    const HarvoLinks failed = HarvoLinks::fromResult(LinksByUsernameResult(), false);
    QVERIFY(!failed.valid);
    QVERIFY(failed.links.isEmpty());

    // The table has to survive a round trip through QVariant with its entries intact.
    const QVariant carried = QVariant::fromValue(links);
    QCOMPARE(carried.value<HarvoLinks>().link(HarvoLinks::DisplayName), QStringLiteral("web.example"));
}

QTEST_GUILESS_MAIN(TestLinksXml)
#include "tst_linksxml.moc"
