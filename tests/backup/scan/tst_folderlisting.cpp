/*
 * Reads real folders with FolderListing and checks the order, names and sizes of the entries, and
 * what becomes of names that cannot be decoded. Those go to a list of their own in escaped form,
 * and the rules of escapedName() are then pinned down case by case.
 */
#include "scan/folderlisting.h"
#include "temptree.h"

#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

class tst_FolderListing : public QObject
{
    Q_OBJECT

private slots:
    void listsNamesInTextOrder();
    void undecodableNamesAreNamedEscaped();
    void escapedName_data();
    void escapedName();
};

// ASCII names are kept as bytes and others as text; together they come in
// the order of their text, surrogate pairs included.
void tst_FolderListing::listsNamesInTextOrder()
{
    TempTree tree;
    // QString compares by UTF-16 unit. U+1D11E starts with the surrogate D834 and so comes before
    // U+FF5A, while by UTF-8 bytes, F0 against EF, it would come after.
    QStringList names { "b.txt", "A.txt", "a b.txt", QStringLiteral("\u00e9.txt"),
        QStringLiteral("\uff5a.txt"), QStringLiteral("\U0001D11E.txt"), "z" };
    for (const QString &name : names)
        tree.write(QStringLiteral("d/") + name, "x");
    const FolderListing listing = FolderListing::read(tree.path(QStringLiteral("d")), false);
    QCOMPARE(listing.error, 0);
    QStringList listed;
    for (const FolderListing::Entry &entry : listing.entries) {
        listed << listing.name(entry);
        // Latin-1 and UTF-8 agree for ASCII text alone: U+00E9 is E9 in one and C3 A9 in the
        // other.
        QCOMPARE(entry.isAscii(), listed.last().toLatin1() == listed.last().toUtf8());
        QCOMPARE(entry.type, int(FolderListing::File));
        QCOMPARE(entry.size, qint64(1));
    }
    std::sort(names.begin(), names.end());
    QCOMPARE(listed, names);
}

// A name that is no UTF-8 cannot be backed up: it is left out of the
// entries, but the listing names it, escaped, so that it can be told.
void tst_FolderListing::undecodableNamesAreNamedEscaped()
{
    TempTree tree;
    tree.write(QStringLiteral("d/good.txt"), "x");
    const QByteArray folder = QFile::encodeName(tree.path(QStringLiteral("d")));
    for (const QByteArray &name : { QByteArray("bad\xff\xfe.txt"), QByteArray("caf\xe9") }) {
        // Made with open() on raw bytes, since going through a QString would not keep them. The
        // file system has to accept such names.
        const int fd = ::open(QByteArray(folder + '/' + name).constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    const FolderListing listing = FolderListing::read(tree.path(QStringLiteral("d")), false);
    QCOMPARE(listing.error, 0);
    QCOMPARE(int(listing.entries.size()), 1);
    QCOMPARE(listing.name(listing.entries.front()), QStringLiteral("good.txt"));
    QStringList undecodable = listing.undecodable;
    undecodable.sort();
    QCOMPARE(undecodable, QStringList({ "bad\\xFF\\xFE.txt", "caf\\xE9" }));
}

void tst_FolderListing::escapedName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ascii") << QByteArray("a b.txt") << "a b.txt";
    QTest::newRow("valid UTF-8 stays")
        << QByteArray("bl\xc3\xa5\xf0\x9d\x84\x9e") << QStringLiteral("bl\u00e5\U0001D11E");
    QTest::newRow("stray bytes") << QByteArray("\xff\xfe") << "\\xFF\\xFE";
    // C3 announces a second byte that does not come.
    QTest::newRow("cut sequence") << QByteArray("a\xc3") << "a\\xC3";
    // C0 AF carries the bits of 2F, a slash, in one byte too many; if decoded, it would put a
    // separator into the name.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xC0\\xAF";
    // These bytes would give U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "\\xED\\xA0\\x80";
    // A real backslash is escaped too, so it cannot be mistaken for the start of an escape.
    QTest::newRow("control and backslash") << QByteArray("a\nb\\c\x7f") << "a\\x0Ab\\x5Cc\\x7F";
}

void tst_FolderListing::escapedName()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(FolderListing::escapedName(name), shown);
}

QTEST_GUILESS_MAIN(tst_FolderListing)
#include "tst_folderlisting.moc"
