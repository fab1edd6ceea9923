/*
 * Pins down text helpers by example: searches for emoji and for characters barred from text or
 * filenames, folder containment, two in-place edits, Unicode comparison, random strings and
 * environment lookup. For the table-driven tests, QtTest calls the slot ending in _data first,
 * then runs its namesake once per row, where QFETCH reads the columns by name and type. A column
 * renamed or retyped in one slot must therefore change in the other too. The last three tests have
 * no table and run once.
 */
#include "pathcase.h"
#include "textutils.h"

#include <QtTest>

class tst_TextUtils : public QObject
{
    Q_OBJECT

private slots:
    void emoji_data();
    void emoji();
    void invalidAscii_data();
    void invalidAscii();
    void invalidFilename_data();
    void invalidFilename();
    void subPath_data();
    void subPath();
    void spaceBeforeSlash_data();
    void spaceBeforeSlash();
    void percentEscape_data();
    void percentEscape();
    void normalForms();
    void randomStrings();
    void environment();
};

void tst_TextUtils::emoji_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emoji");

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("plain") << QStringLiteral("Holiday 2024/photo.jpg") << false;
    QTest::newRow("non-Latin") << QStringLiteral("\u4e2d\u6587 \u0440\u0443\u0441 \u00e9") << false;
    QTest::newRow("grinning face") << QStringLiteral("a\U0001F600b") << true;
    // This row and the next are the two ends of an inclusive range; the two after them lie one
    // code point outside it.
    QTest::newRow("first of plane range") << QStringLiteral("\U0001D000") << true;
    QTest::newRow("last of plane range") << QStringLiteral("\U0001F9C0") << true;
    QTest::newRow("past plane range") << QStringLiteral("\U0001F9C1") << false;
    QTest::newRow("before plane range") << QStringLiteral("\U0001CFFF") << false;
    QTest::newRow("copyright") << QStringLiteral("\u00a9") << true;
    QTest::newRow("registered") << QStringLiteral("x\u00ae") << true;
    QTest::newRow("dingbat range") << QStringLiteral("\u2764") << true;
    QTest::newRow("letterlike start") << QStringLiteral("\u2100") << true;
    QTest::newRow("below letterlike") << QStringLiteral("\u20ff") << false;
    // The mark U+20E3 makes this an emoji, not the digit: the "plain" row has digits too and
    // expects false.
    QTest::newRow("keycap") << QStringLiteral("1\u20e3") << true;
    QTest::newRow("variation selector") << QStringLiteral("\ufe0f") << true;
    QTest::newRow("arrows") << QStringLiteral("\u2b06 \u2935") << true;
    QTest::newRow("star") << QStringLiteral("\u2b50") << true;
    QTest::newRow("circled ideograph") << QStringLiteral("\u3299") << true;
    // U+1F600 is stored as the pair D83D DE00. Either half alone must not count, and a high half
    // at the end has no next unit to read.
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << false;
    QTest::newRow("lone high surrogate at end") << QStringLiteral("a") + QChar(0xD83D) << false;
}

void tst_TextUtils::emoji()
{
    QFETCH(QString, text);
    QFETCH(bool, emoji);
    QCOMPARE(containsEmoji(text), emoji);
}

// The index is that of the first rejected character, or -1 for none. Line feed passes while tab
// and carriage return do not, and of the two Unicode separators only U+2028 is rejected.
void tst_TextUtils::invalidAscii_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");

    QTest::newRow("empty") << QString() << -1;
    QTest::newRow("line feed allowed") << QStringLiteral("a\nb") << -1;
    QTest::newRow("tab") << QStringLiteral("a\tb") << 1;
    // A NUL is an ordinary character of a QString, so it must be found at index 2 rather than end
    // the search.
    QTest::newRow("nul") << QStringLiteral("ab") + QChar(0) << 2;
    QTest::newRow("unit separator") << QStringLiteral("\x1f") << 0;
    QTest::newRow("carriage return") << QStringLiteral("a\r") << 1;
    QTest::newRow("del") << QStringLiteral("abc\x7f") << 3;
    QTest::newRow("line separator first") << QStringLiteral("\u2028ab") << 0;
    QTest::newRow("paragraph separator allowed") << QStringLiteral("\u2029") << -1;
    QTest::newRow("non-Latin allowed") << QStringLiteral("\u4e2d\u00e9 ~") << -1;
    QTest::newRow("first of two") << QStringLiteral("x\x01\x02") << 1;
}

void tst_TextUtils::invalidAscii()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE(invalidAsciiIndex(text), index);
    QCOMPARE(containsInvalidAscii(text), index != -1);
    // With -1 there is no character to look up, and at() requires a valid index.
    if (index >= 0)
        QVERIFY(isInvalidAsciiChar(text.at(index)));
}

// A null QChar in the second column stands for "nothing found".
void tst_TextUtils::invalidFilename_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("first");

    QTest::newRow("empty") << QString() << QChar();
    QTest::newRow("plain") << QStringLiteral("report (final).docx") << QChar();
    QTest::newRow("slash is fine") << QStringLiteral("a/b") << QChar();
    // The position in the text decides, not the kind of character: "a:b?c" gives the colon, and
    // the next row, with the two swapped, gives the question mark.
    QTest::newRow("colon") << QStringLiteral("a:b?c") << QChar(QLatin1Char(':'));
    QTest::newRow("question first") << QStringLiteral("a?b:c") << QChar(QLatin1Char('?'));
    QTest::newRow("backslash") << QStringLiteral("\\x") << QChar(QLatin1Char('\\'));
    QTest::newRow("pipe") << QStringLiteral("x|") << QChar(QLatin1Char('|'));
    QTest::newRow("quote") << QStringLiteral("\"") << QChar(QLatin1Char('"'));
    QTest::newRow("angle brackets") << QStringLiteral("<>") << QChar(QLatin1Char('<'));
    QTest::newRow("star") << QStringLiteral("\u4e2d*") << QChar(QLatin1Char('*'));
}

void tst_TextUtils::invalidFilename()
{
    QFETCH(QString, text);
    QFETCH(QChar, first);
    QCOMPARE(firstInvalidFilenameChar(text), first);
    QCOMPARE(containsInvalidFilenameChar(text), !first.isNull());
    if (!first.isNull())
        QVERIFY(isInvalidFilenameChar(first));
}

void tst_TextUtils::subPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    // The expected result of the "other case" row follows the platform's rule for paths, so the
    // table holds on both kinds of system.
    const bool caseBlind = platform::pathCaseSensitivity() == Qt::CaseInsensitive;
    QTest::newRow("child") << QStringLiteral("C:/Data") << QStringLiteral("C:/Data/x") << true;
    QTest::newRow("other case") << QStringLiteral("C:/Data") << QStringLiteral("c:/data/x") << caseBlind;
    // "C:/Data" is a plain text prefix of "C:/Database", but the next character is "b" and not a
    // slash, so it is no parent.
    QTest::newRow("name prefix") << QStringLiteral("C:/Data") << QStringLiteral("C:/Database") << false;
    QTest::newRow("itself") << QStringLiteral("C:/Data") << QStringLiteral("C:/Data") << false;
    // The path must go on past the folder's own text: here it adds a slash and counts as inside,
    // while "/home/u/" against itself adds nothing and does not.
    QTest::newRow("itself with slash") << QStringLiteral("C:/Data") << QStringLiteral("C:/Data/") << true;
    QTest::newRow("folder with slash") << QStringLiteral("/home/u/") << QStringLiteral("/home/u/f") << true;
    QTest::newRow("folder with slash, itself")
        << QStringLiteral("/home/u/") << QStringLiteral("/home/u/") << false;
    QTest::newRow("deep") << QStringLiteral("/a") << QStringLiteral("/a/b/c/d") << true;
    QTest::newRow("non-Latin") << QStringLiteral("/\u4e2d") << QStringLiteral("/\u4e2d/\u00e9") << true;
    QTest::newRow("empty folder") << QString() << QStringLiteral("/a") << false;
    QTest::newRow("empty path") << QStringLiteral("/a") << QString() << false;
    QTest::newRow("backslashes") << QStringLiteral("C:\\Data") << QStringLiteral("C:\\Data\\x") << false;
}

void tst_TextUtils::subPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(isSubPath(folder, path), inside);
}

void tst_TextUtils::spaceBeforeSlash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("collapsed");

    QTest::newRow("none") << QStringLiteral("/a b/c") << QStringLiteral("/a b/c");
    QTest::newRow("one") << QStringLiteral("/a /c") << QStringLiteral("/a/c");
    // Whitespace of several kinds goes when a slash follows the run: " \t  " before "/c" and " \n"
    // before "/d". The final blank stays, as no slash comes after it.
    QTest::newRow("run of blanks") << QStringLiteral("/a \t  /c \n/d ") << QStringLiteral("/a/c/d ");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("backslash untouched") << QStringLiteral("a \\b") << QStringLiteral("a \\b");
}

void tst_TextUtils::spaceBeforeSlash()
{
    QFETCH(QString, text);
    QFETCH(QString, collapsed);
    // The helper edits its argument, so the fetched local copy is both input and result.
    collapseSpaceBeforeSlash(text);
    QCOMPARE(text, collapsed);
}

void tst_TextUtils::percentEscape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("c");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("result");

    QTest::newRow("two plus signs") << QStringLiteral("a+b+c") << QChar(QLatin1Char('+')) << true
                                    << QStringLiteral("a%2Bb%2Bc");
    // The percent sign that the escape itself brings in must not be escaped again: "100%" becomes
    // "100%25", not "100%2525".
    QTest::newRow("percent") << QStringLiteral("100%") << QChar(QLatin1Char('%')) << true
                             << QStringLiteral("100%25");
    QTest::newRow("question") << QStringLiteral("?q") << QChar(QLatin1Char('?')) << true
                              << QStringLiteral("%3Fq");
    QTest::newRow("absent") << QStringLiteral("abc") << QChar(QLatin1Char('+')) << false
                            << QStringLiteral("abc");
    // The blank does occur in the text, yet the call must return false and leave the text alone,
    // since this character has no escape there.
    QTest::newRow("not in table") << QStringLiteral("a b") << QChar(QLatin1Char(' ')) << false
                                  << QStringLiteral("a b");
    QTest::newRow("empty") << QString() << QChar(QLatin1Char('%')) << false << QString();
}

void tst_TextUtils::percentEscape()
{
    QFETCH(QString, text);
    QFETCH(QChar, c);
    QFETCH(bool, changed);
    QFETCH(QString, result);
    // This call has to come first, because it also rewrites the text that the next line compares.
    QCOMPARE(percentEscapeChar(text, c), changed);
    QCOMPARE(text, result);
}

// The same word is spelt with one code point for the accented letter and with "e" plus the
// combining accent U+0301, four units against five. The first check proves that a plain comparison
// tells them apart; the third, that the accent is not simply dropped.
void tst_TextUtils::normalForms()
{
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    QVERIFY(composed != decomposed);
    QVERIFY(sameInNfc(composed, decomposed));
    QVERIFY(!sameInNfc(composed, QStringLiteral("Cafe")));
    QVERIFY(sameInNfc(QString(), QString()));
}

void tst_TextUtils::randomStrings()
{
    // A length of zero or below gives an empty string. QCOMPARE treats null and empty QStrings as
    // equal, so either passes.
    QCOMPARE(randomString(0), QString());
    QCOMPARE(randomString(-3), QString());
    const QString text = randomString(200);
    QCOMPARE(text.size(), 200);
    // \A and \z tie the match to the whole text; a "$" would also let a final line feed through.
    static const QRegularExpression alphabet(QStringLiteral("\\A[0-9A-Za-z]*\\z"));
    QVERIFY(alphabet.match(text).hasMatch());
    // Two draws of 200 characters do not coincide by chance in practice, so equality would mean a
    // repeated sequence.
    QVERIFY(text != randomString(200));
}

void tst_TextUtils::environment()
{
    qputenv("HARVO_TST_VALUE", QStringLiteral("\u00e4\u4e2d").toUtf8());
    QCOMPARE(getEnvironmentVariable(QStringLiteral("HARVO_TST_VALUE")), QStringLiteral("\u00e4\u4e2d"));
    // Removing the variable sets up the next check, that a missing one reads as empty, and keeps
    // it out of later code in this process.
    qunsetenv("HARVO_TST_VALUE");
    QCOMPARE(getEnvironmentVariable(QStringLiteral("HARVO_TST_VALUE")), QString());
    QCOMPARE(getEnvironmentVariable(QString()), QString());
    // An equals sign ends a name in the environment, so no variable can be called this.
    QCOMPARE(getEnvironmentVariable(QStringLiteral("A=B")), QString());
}

QTEST_GUILESS_MAIN(tst_TextUtils)
#include "tst_textutils.moc"
