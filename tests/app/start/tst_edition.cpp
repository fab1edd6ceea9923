// What the wrong-edition question offers for an account's customer group.
#include "start/edition.h"
#include "whitelabel.h"

#include <QtTest>

class tst_Edition : public QObject
{
    Q_OBJECT
private slots:
    void of_data();
    void of();
    void withoutDoubleSpaces_data();
    void withoutDoubleSpaces();
};

void tst_Edition::of_data()
{
    // Built from the running brand's web host, so the expected fallback page follows the brand.
    const QString allEditions
        = QStringLiteral("https://%1/nb/download/all.html").arg(WhiteLabel::instance()->brandWebHost());
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("product");
    QTest::newRow("an edition's own site") << "DOVREN"
                                           << "en"
                                           << "https://www.dovren.example/download?bC=DOVREN"
                                           << "Dovren Zoziz";
    // A known group without a page of its own: the page is the general one, yet the product has a
    // name, unlike in the unknown rows below.
    QTest::newRow("the service's own edition") << "CUST"
                                               << "en" << allEditions << "Harvobox";
    // One group with two sites: the language "se" picks this one, and "en" in the next row gets
    // the Danish one, whose code is SORVIKA_DK.
    QTest::newRow("Swedish site in Swedish") << "SORVIKA"
                                             << "se"
                                             << "https://www.sorvika.se.example/download?bC=SORVIKA"
                                             << "Sorvika Zoziz";
    QTest::newRow("Danish site otherwise") << "SORVIKA"
                                           << "en"
                                           << "https://www.sorvika.dk.example/download?bC=SORVIKA_DK"
                                           << "Sorvika Zoziz";
    // The bC value cannot be derived from the group's name; it belongs to the page's address.
    QTest::newRow("a page whose code is not the group's")
        << "PELLISSPACE"
        << "en"
        << "https://www.pellis.example/download?bC=Tapria_SERBIA_BUS"
        << "Pellis Space";
    // "fjarna" in small letters is treated as unknown: the page of all editions and an empty
    // product.
    QTest::newRow("codes are case-sensitive") << "fjarna"
                                              << "en" << allEditions << QString();
    QTest::newRow("unknown group") << "NOSUCH"
                                   << "en" << allEditions << QString();
    QTest::newRow("no group") << QString() << "en" << allEditions << QString();
}

void tst_Edition::of()
{
    QFETCH(QString, group);
    QFETCH(QString, language);
    QFETCH(QString, page);
    QFETCH(QString, product);
    const Edition edition = Edition::of(group, language);
    QCOMPARE(edition.page, page);
    QCOMPARE(edition.product, product);
}

void tst_Edition::withoutDoubleSpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // An empty name put between two spaces leaves both of them behind.
    QTest::newRow("a missing name") << "your  account"
                                    << "your account";
    // Replacing each pair once would turn the four spaces into two; the whole run must shrink to
    // one.
    QTest::newRow("runs of spaces") << "a    b   c"
                                    << "a b c";
    QTest::newRow("nothing to do") << "a b"
                                   << "a b";
    // Only spaces are joined. QString::simplified() would fail here, as it turns line breaks into
    // spaces as well.
    QTest::newRow("line breaks stay") << "a\n\nb"
                                      << "a\n\nb";
}

void tst_Edition::withoutDoubleSpaces()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Edition::withoutDoubleSpaces(text), expected);
}

QTEST_GUILESS_MAIN(tst_Edition)

#include "tst_edition.moc"
