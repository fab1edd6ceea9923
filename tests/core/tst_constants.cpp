/*
 * Pins down shared constants that other code relies on: URL escaping, regular expressions, name
 * and extension sets, filter flags and fixed messages. Where a constant has behaviour, the tests
 * run it through Qt, as with patterns and wildcards; elsewhere they compare the value or the size
 * of the set. A deliberate change to a constant therefore needs a matching change here.
 */
#include "constants.h"
#include "textutils.h"

#include <QtTest>

class tst_Constants : public QObject
{
    Q_OBJECT

private slots:
    void percentEncoding();
    void patterns_data();
    void patterns();
    void sets();
    void values();
};

void tst_Constants::percentEncoding()
{
    // Slash and colon stay as they are, while space, plus, percent and question mark become %20,
    // %2B, %25 and %3F.
    const QByteArray encoded
        = QUrl::toPercentEncoding(QStringLiteral("/a b/c:d+e%f?g"), urlSafeChars, urlUnsafeChars);
    QCOMPARE(encoded, QByteArray("/a%20b/c:d%2Be%25f%3Fg"));
    QCOMPARE(percentEncode(QStringLiteral("/a b/c:d+e%f?g")), encoded);
    // Escaping works on UTF-8 bytes: the first letter takes two bytes, C3 A4, and the Chinese
    // character takes three, E4 B8 AD.
    QCOMPARE(percentEncode(QStringLiteral("\u00e4/\u4e2d")), QByteArray("%C3%A4/%E4%B8%AD"));
    QCOMPARE(percentEncode(QString()), QByteArray());
}

void tst_Constants::patterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");

    // The pattern column holds a key, not an expression; patterns() maps it to the constant.
    const auto row = [](const char *name, const char *pattern, const QString &text, bool matches) {
        QTest::newRow(name) << QString::fromLatin1(pattern) << text << matches;
    };
    row("space before slash", "spaceSlash", QStringLiteral("C:/Data/folder /file.txt"), true);
    row("no space before slash", "spaceSlash", QStringLiteral("C:/Data/folder/file.txt"), false);
    row("space elsewhere", "spaceSlash", QStringLiteral("C:/my data/a b"), false);
    // The blank is the last character and no slash follows it, so there is no match.
    row("space at the end", "spaceSlash", QStringLiteral("C:/Data/folder "), false);
    row("rolled log 1", "rolledLog", QStringLiteral("harvo.log.1"), true);
    row("rolled log 9", "rolledLog", QStringLiteral("/x/harvo.log.9"), true);
    row("plain log", "rolledLog", QStringLiteral("harvo.log"), false);
    // Only one digit from 1 to 9 may follow the last dot, and the name must end there, so neither
    // "10" nor "0" counts.
    row("rolled log 10", "rolledLog", QStringLiteral("harvo.log.10"), false);
    row("rolled log 0", "rolledLog", QStringLiteral("harvo.log.0"), false);
    row("blank before backslash", "spaceBackslash", QStringLiteral("C:\\a \t\\b"), true);
    row("no blank before backslash", "spaceBackslash", QStringLiteral("C:\\a\\b c"), false);
}

void tst_Constants::patterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    // Any key other than the first two selects spaceBeforeBackslash, so a new pattern needs its
    // own branch.
    const QRegularExpression &re = pattern == QLatin1String("spaceSlash") ? spaceSlashPattern
        : pattern == QLatin1String("rolledLog")                           ? rolledLogPattern
                                                                          : spaceBeforeBackslash;
    // An invalid expression matches nothing, which would let the rows that expect no match pass.
    QVERIFY(re.isValid());
    QCOMPARE(re.match(text).hasMatch(), matches);
}

void tst_Constants::sets()
{
    QCOMPARE(forbiddenNameChars.size(), 8);
    // The list has one more entry than the set because it holds '?' twice, and a set keeps a value
    // once.
    QCOMPARE(forbiddenNameCharList.size(), 9);
    QCOMPARE(forbiddenNameCharList.count(QLatin1Char('?')), 2);
    for (const QChar c : forbiddenNameCharList)
        QVERIFY(forbiddenNameChars.contains(c));
    QCOMPARE(reservedDeviceNames.size(), 22);
    QVERIFY(reservedDeviceNames.contains(QStringLiteral("lpt9")));
    QCOMPARE(systemFolderNames.size(), 4);
    QCOMPARE(ignorePatterns.size(), 7);
    QCOMPARE(previewableExtensions.size(), 43);
    QCOMPARE(shadowCopyExtensions.size(), 9);
    QCOMPARE(urlEscapes.size(), 3);
    // The percent sign is itself escaped, so a literal one in a name cannot be read as the start
    // of an escape.
    QCOMPARE(urlEscapes.value(QStringLiteral("%")), QStringLiteral("%25"));

    // Partial browser downloads are temporary files too.
    QVERIFY(QDir::match(QStringList(ignorePatterns.values()), QStringLiteral("setup.exe.crdownload")));
    // Office programs put such a "~$" file beside a document while it is open; the document itself
    // must not match.
    QVERIFY(QDir::match(QStringList(ignorePatterns.values()), QStringLiteral("~$report.docx")));
    QVERIFY(!QDir::match(QStringList(ignorePatterns.values()), QStringLiteral("report.docx")));
}

void tst_Constants::values()
{
    QCOMPARE(uuidEpochOffset, 0x01B21DD213814000LL);
    // Reading the number from text must give the same result, and the next check makes sure it
    // stays positive as a signed 64-bit value.
    QCOMPARE(uuidEpochOffset, QStringLiteral("0x01b21dd213814000").toLongLong(nullptr, 16));
    QVERIFY(uuidEpochOffset > 0);
    // The two values differ in the bit 0x8, which is QDir::NoSymLinks.
    QCOMPARE(int(dirListFilters), 0x610B);
    QCOMPARE(int(dirListFiltersWithLinks), 0x6103);
    QCOMPARE(pingMessage, QStringLiteral("{\"PING\":\"Ok\"}"));
    QCOMPARE(peerLogPrefix, QStringLiteral("Peer  "));
    QCOMPARE(longPathPrefix, QStringLiteral("\\\\?\\"));
    QVERIFY(probeRequest.startsWith("GET /index.html HTTP/1.1\r\nHost: "));
    QVERIFY(probeRequest.endsWith("\r\n\r\n"));
    // Four line ends make the request line, two header lines beginning with Host, and the empty
    // line that closes the request.
    QCOMPARE(probeRequest.count("\r\n"), 4);
    QCOMPARE(cancelledError.code(), Error::Cancelled);
    QCOMPARE(cancelledError.message(), QStringLiteral("Cancelled"));
    QCOMPARE(BlockKinds::BlockedDownload404, QStringLiteral("BlockedDownload404"));
    QCOMPARE(mainWindowMinimumSize, QSize(745, 550));
    QVERIFY(noHostAddress.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Constants)
#include "tst_constants.moc"
