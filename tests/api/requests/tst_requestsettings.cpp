/*
 * Table-driven checks of the Hftp helpers that build a request URL, pick its host, encode a form
 * body, recognise service hosts and cut URLs down for logs. A _data method declares typed columns
 * and rows, and the test of the same stem runs once per row and fetches them, so column names and
 * types must agree within a pair. init() installs the same table of server roots before each run,
 * and the expected hosts in the URL, host and service checks come from that table.
 */
#include "hftptypes.h"
#include "requestsettings.h"

#include <QtTest>

using Hftp::QStringHash;

class TestRequestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void buildUrl_data();
    void buildUrl();
    void hostChoice_data();
    void hostChoice();
    void formValuesKeepTheirText_data();
    void formValuesKeepTheirText();
    void tokenOnlyForServiceHosts_data();
    void tokenOnlyForServiceHosts();
    void secretsStayOutOfLogs_data();
    void secretsStayOutOfLogs();
};

void TestRequestSettings::init()
{
    Hftp::set_server_roots({
        { "default", { { "default", "https://store.example" } } },
        { "mode",
            { { "bin", "https://down.example" }, { "default", "https://mode-default.example" },
                { "liststream2", "https://list.example/v2" } } },
        { "umode", { { "nomultipart", "https://up.example:8443" } } },
        { "tasks", { { "tasks", "https://tasks.example" } } },
        { "local", { { "local", "http://127.0.0.1:4000" } } },
        { "plain", { { "plain", "http://plain.example" } } },
    });
}

void TestRequestSettings::buildUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringHash>("query");
    QTest::addColumn<bool>("hfs");
    QTest::addColumn<QString>("expected");

    // The path goes in as plain text: the blank becomes %20 and the plus %2B, since a bare plus
    // can be read as a blank.
    QTest::newRow("blank and plus, hfs") << "/files/a b+c" << QStringHash { { "dl", "true" } } << true
                                         << "https://store.example/hfs/files/a%20b%2Bc?dl=true";
    QTest::newRow("no prefix") << "/files/a b+c" << QStringHash { { "dl", "true" } } << false
                               << "https://store.example/files/a%20b%2Bc?dl=true";
    // An unescaped "?" or "#" would end the path and start a query or fragment. The "%" becomes
    // %25, so a path that is already encoded would be encoded twice.
    QTest::newRow("percent, question mark, hash")
        << "/u/50%?#x" << QStringHash() << true << "https://store.example/hfs/u/50%25%3F%23x";
    QTest::newRow("query value escapes") << "/u" << QStringHash { { "q", "50%+a?b" } } << true
                                         << "https://store.example/hfs/u?q=50%25%2Ba%3Fb";
    // Escaping "&", "=" and "#" keeps the whole text inside mv; otherwise dl=true would become a
    // field of its own. The slash may stay as it is.
    QTest::newRow("query value cannot add fields") << "/u" << QStringHash { { "mv", "/x&dl=true#y" } } << true
                                                   << "https://store.example/hfs/u?mv=/x%26dl%3Dtrue%23y";
    // The letter e followed by cc 81 (U+0301) composes to U+00E9, which is c3 a9 in UTF-8, so both
    // spellings of a name reach the same remote path.
    QTest::newRow("nfd path is sent as nfc")
        << QString::fromUtf8("/u/e\xcc\x81") << QStringHash() << true << "https://store.example/hfs/u/%C3%A9";
    // An absolute URL counts as encoded already: %20 must not turn into %2520, and the hfs flag
    // adds no prefix. The table replaces the old query instead of being merged into it.
    QTest::newRow("absolute keeps host and path, query replaced")
        << "https://other.example/a%20b?old=1" << QStringHash { { "n", "1" } } << true
        << "https://other.example/a%20b?n=1";
    QTest::newRow("absolute with empty table drops query")
        << "https://other.example/x?old=1" << QStringHash() << true << "https://other.example/x";
}

void TestRequestSettings::buildUrl()
{
    QFETCH(QString, path);
    QFETCH(QStringHash, query);
    QFETCH(bool, hfs);
    QFETCH(QString, expected);
    // toEncoded() shows the bytes as sent, whereas the default toString() would decode %20 back to
    // a blank and hide a difference.
    QCOMPARE(QString::fromLatin1(Hftp::buildUrl(path, query, hfs).toEncoded()), expected);
}

void TestRequestSettings::hostChoice_data()
{
    QTest::addColumn<QStringHash>("query");
    QTest::addColumn<QString>("base");

    QTest::newRow("no group") << QStringHash { { "dl", "true" } } << "https://store.example";
    QTest::newRow("mode=bin") << QStringHash { { "mode", "bin" } } << "https://down.example";
    QTest::newRow("mode=x falls to group default")
        << QStringHash { { "mode", "x" } } << "https://mode-default.example";
    // The umode group exists but holds neither "other" nor a default, so the search ends at the
    // outer default root.
    QTest::newRow("group without a match goes on")
        << QStringHash { { "umode", "other" } } << "https://store.example";
    // The value "anything" has no entry, yet the group has one under the field's own name, and
    // that one wins over the outer default.
    QTest::newRow("key names its own entry")
        << QStringHash { { "tasks", "anything" } } << "https://tasks.example";
    QTest::newRow("liststream2") << QStringHash { { "mode", "liststream2" } } << "https://list.example/v2";
}

void TestRequestSettings::hostChoice()
{
    QFETCH(QStringHash, query);
    QFETCH(QString, base);
    QCOMPARE(Hftp::baseUrlFor(query), base);
}

void TestRequestSettings::formValuesKeepTheirText_data()
{
    QTest::addColumn<QString>("value");
    for (const char *v : { "plain", "a&b=c", "1+1", "50%", "name with blanks", "Ümlaut/ß:x", "?#" })
        QTest::newRow(v) << QString::fromUtf8(v);
}

void TestRequestSettings::formValuesKeepTheirText()
{
    QFETCH(QString, value);
    const QByteArray form = Hftp::encodeForm({ { "display_name", value } });
    // There is a single field, so whatever follows the first "=" is its value. A bare "&" there
    // would split it.
    QVERIFY(!form.mid(form.indexOf('=') + 1).contains('&'));
    // This needs its own check because QUrlQuery leaves "+" alone: the round trip below would pass
    // even with an unescaped plus.
    QVERIFY(!form.mid(form.indexOf('=') + 1).contains('+'));
    const QUrlQuery parsed(QString::fromLatin1(form));
    QCOMPARE(parsed.queryItemValue("display_name", QUrl::FullyDecoded), value);
}

void TestRequestSettings::tokenOnlyForServiceHosts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("storage host") << "https://store.example/hfs/u" << true;
    QTest::newRow("host letter case") << "https://STORE.example/x" << true;
    QTest::newRow("port must match") << "https://up.example:8443/x" << true;
    // Without a port, https means 443, which differs from the 8443 of the configured root.
    QTest::newRow("default port is not 8443") << "https://up.example/x" << false;
    QTest::newRow("foreign host") << "https://evil.example/hfs/u" << false;
    // The whole host name has to match, not just its beginning.
    QTest::newRow("suffix trick") << "https://store.example.evil.example/x" << false;
    QTest::newRow("plain http to a service host") << "http://store.example/x" << false;
    // This root is configured with http, and still the URL is refused: http is accepted here for
    // the loopback root alone.
    QTest::newRow("plain http root, not loopback") << "http://plain.example/x" << false;
    QTest::newRow("plain http loopback root") << "http://127.0.0.1:4000/x" << true;
    QTest::newRow("loopback, other port") << "http://127.0.0.1:4001/x" << false;
}

void TestRequestSettings::tokenOnlyForServiceHosts()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(Hftp::isServiceUrl(QUrl(url)), allowed);
}

void TestRequestSettings::secretsStayOutOfLogs_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("logged");
    QTest::addColumn<QString>("shown");

    // Whether a URL is logged and how it is shown are separate answers, so the shortened form is
    // checked even where logged is false. The field name is in capitals here.
    QTest::newRow("api key") << "https://a.example/rest/x?APIKEY=s3cret&mode=list" << false
                             << "https://a.example/rest/x";
    // One secret field drops the whole query, dl=true included, while the listing row below keeps
    // its query.
    QTest::newRow("legacy token") << "https://a.example/rest/x?authToken=s3cret&dl=true" << true
                                  << "https://a.example/rest/x";
    QTest::newRow("listing") << "https://a.example/hfs/u?mode=list" << true
                             << "https://a.example/hfs/u?mode=list";
    QTest::newRow("plain get") << "https://a.example/hfs/u" << false << "https://a.example/hfs/u";
}

void TestRequestSettings::secretsStayOutOfLogs()
{
    QFETCH(QString, url);
    QFETCH(bool, logged);
    QFETCH(QString, shown);
    QCOMPARE(Hftp::shouldLogUrl(QUrl(url)), logged);
    QCOMPARE(Hftp::logUrl(QUrl(url)), shown);
    // Network error texts quote the full URL, so the same secret has to vanish from the middle of
    // a sentence too.
    const QString text
        = Hftp::redactUrl(QStringLiteral("Error transferring %1 - server replied").arg(url), QUrl(url));
    QVERIFY(!text.contains(QLatin1String("s3cret")));
}

QTEST_GUILESS_MAIN(TestRequestSettings)
#include "tst_requestsettings.moc"
