#include "scan/folderprefetcher.h"
#include "temptree.h"

#include <QtTest>

namespace {

QStringList names(const FolderListing &listing)
{
    QStringList result;
    for (const FolderListing::Entry &entry : listing.entries)
        result << listing.name(entry);
    return result;
}

} // namespace

class tst_FolderPrefetcher : public QObject
{
    Q_OBJECT

private slots:
    void givesWhatAReadGives();
    void boundsWhatItHolds();
};

// Whether read ahead, passed over or never asked for, a folder's listing is
// the one a read on the taker's thread gives, with the hidden switch asked for.
void tst_FolderPrefetcher::givesWhatAReadGives()
{
    TempTree tree;
    for (const char *file : { "a/1", "a/.hidden", "b/2", "b/3", "c/4", "d/5" })
        tree.write(QString::fromLatin1(file), "x");
    FolderPrefetcher prefetch(4, 1000);
    for (const char *folder : { "a", "b", "c" })
        prefetch.want(tree.path(QString::fromLatin1(folder)), false);
    // "a" is passed over; "b" comes as read ahead.
    QCOMPARE(names(prefetch.take(tree.path("b"), false)), QStringList({ "2", "3" }));
    QCOMPARE(names(prefetch.take(tree.path("a"), true)), QStringList({ ".hidden", "1" }));
    QCOMPARE(names(prefetch.take(tree.path("d"), false)), QStringList({ "5" }));
    QCOMPARE(prefetch.take(tree.path("gone"), false).error, ENOENT);
    prefetch.stop();
    // Asked for again after a stop, its thread starts again.
    prefetch.want(tree.path("c"), false);
    QCOMPARE(names(prefetch.take(tree.path("c"), false)), QStringList({ "4" }));
    prefetch.clear();
    QCOMPARE(names(prefetch.take(tree.path("c"), false)), QStringList({ "4" }));
}

// No more folders wait than it may hold ahead, and a listing bigger than the
// bound of entries is still handed out whole.
void tst_FolderPrefetcher::boundsWhatItHolds()
{
    TempTree tree;
    for (int i = 0; i < 50; ++i)
        tree.write(QStringLiteral("big/%1").arg(i), "x");
    for (int f = 0; f < 6; ++f)
        tree.write(QStringLiteral("f%1/x").arg(f), "x");
    FolderPrefetcher prefetch(2, 10);
    prefetch.want(tree.path("big"), false);
    for (int f = 0; f < 6; ++f)
        prefetch.want(tree.path(QStringLiteral("f%1").arg(f)), false);
    QCOMPARE(int(prefetch.take(tree.path("big"), false).entries.size()), 50);
    // f0 was taken in; f1 and later were refused and are read by the taker.
    for (int f = 0; f < 6; ++f)
        QCOMPARE(names(prefetch.take(tree.path(QStringLiteral("f%1").arg(f)), false)), QStringList({ "x" }));
}

QTEST_GUILESS_MAIN(tst_FolderPrefetcher)
#include "tst_folderprefetcher.moc"
