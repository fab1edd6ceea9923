#include "scan/folderlisting.h"
#include "temptree.h"

#include <QtTest>

#include <algorithm>

class tst_FolderListing : public QObject
{
    Q_OBJECT

private slots:
    void listsNamesInTextOrder();
};

// ASCII names are kept as bytes and others as text; together they come in
// the order of their text, surrogate pairs included.
void tst_FolderListing::listsNamesInTextOrder()
{
    TempTree tree;
    QStringList names { "b.txt", "A.txt", "a b.txt", QStringLiteral("\u00e9.txt"),
        QStringLiteral("\uff5a.txt"), QStringLiteral("\U0001D11E.txt"), "z" };
    for (const QString &name : names)
        tree.write(QStringLiteral("d/") + name, "x");
    const FolderListing listing = FolderListing::read(tree.path(QStringLiteral("d")), false);
    QCOMPARE(listing.error, 0);
    QStringList listed;
    for (const FolderListing::Entry &entry : listing.entries) {
        listed << listing.name(entry);
        QCOMPARE(entry.isAscii(), listed.last().toLatin1() == listed.last().toUtf8());
        QCOMPARE(entry.type, int(FolderListing::File));
        QCOMPARE(entry.size, qint64(1));
    }
    std::sort(names.begin(), names.end());
    QCOMPARE(listed, names);
}

QTEST_GUILESS_MAIN(tst_FolderListing)
#include "tst_folderlisting.moc"
