/*
 * Calls openUrlViaRedirect and checks both the page it writes and the URL it hands on to be
 * opened. Before each test an opener is installed that records URLs in m_opened and reports
 * success, so no browser starts. One test follows the recorded file URL to the page on disk and
 * reads it, while the other expects a false result and an empty record.
 */
#include "main/openurlviaredirect.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

// The local redirect page: where it is written, what it holds, and what is never opened.
class TestOpenUrlViaRedirect : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void writesAnEscapedPageInAPrivateFolder();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();

private:
    QList<QUrl> m_opened;
};

void TestOpenUrlViaRedirect::init()
{
    // init also runs before each data row, so a URL recorded by one row cannot disturb the
    // emptiness check of the next.
    m_opened.clear();
    setUrlOpener([this](const QUrl &url) {
        m_opened.append(url);
        return true;
    });
}

void TestOpenUrlViaRedirect::cleanupTestCase()
{
    // The installed opener captures this object, so it must not stay behind after the tests.
    setUrlOpener(nullptr);
}

void TestOpenUrlViaRedirect::writesAnEscapedPageInAPrivateFolder()
{
    // Written raw, the quote and angle brackets in the query would end the content attribute and
    // start a script element.
    const QUrl url(QStringLiteral("https://example.com/share?a=1&b=\"><script>"));
    QVERIFY(openUrlViaRedirect(url, QStringLiteral("<b>Report</b>")));
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(m_opened.at(0).isLocalFile());
    const QFileInfo page(m_opened.at(0).toLocalFile());
    QVERIFY(page.fileName().contains(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{12}\\.html$"))));
    // The folder may have neither the group nor the other read bit: masking mode 0700 leaves no
    // flags, while 0755 would leave both.
    QCOMPARE(
        QFileInfo(page.path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    QFile file(page.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(html.contains(QStringLiteral("Redirecting to &lt;b&gt;Report&lt;/b&gt;")));
    // Two encodings apply in turn: the URL turns the quote and brackets into %22, %3E and %3C,
    // then HTML escaping turns & into &amp;.
    QVERIFY(html.contains(QStringLiteral(
        "http-equiv=\"refresh\" content=\"0; url=https://example.com/share?a=1&amp;b=%22%3E%3Cscript%3E\"")));
    QVERIFY(!html.contains(QStringLiteral("<script>")));
}

void TestOpenUrlViaRedirect::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("javascript") << "javascript:alert(1)";
    QTest::newRow("empty") << "";
}

void TestOpenUrlViaRedirect::refusesOtherSchemes()
{
    QFETCH(QString, url);
    QVERIFY(!openUrlViaRedirect(QUrl(url), QStringLiteral("x")));
    QVERIFY(m_opened.isEmpty());
}

QTEST_MAIN(TestOpenUrlViaRedirect)
#include "tst_openurlviaredirect.moc"
