/*
 * Checks how a raw directory listing becomes the rows, subfolders and digest that a scan works
 * with. The tests build a small tree on disk, read it with a chosen exclusion rule and poll
 * function, and look at the result. The digest has to change exactly when something to be backed
 * up changes, and names are recorded in composed Unicode form while the path on disk is kept
 * beside them.
 */
#include "scan/listedfolder.h"
#include "temptree.h"

#include <QFile>
#include <QtTest>

namespace {

// The slash is part of the test, so only an entry named exactly "skip" is excluded, not one that
// merely ends in it.
const QString Skipped = QStringLiteral("/skip");

// Reads with a poll that always says go on, so the result is only empty if the reading fails for
// another reason.
std::optional<ListedFolder> readFolder(const QString &folder)
{
    const auto excluded = [](const QString &path, int) { return path.endsWith(Skipped); };
    return ListedFolder::read(folder, FolderListing::read(folder, false), excluded, [](int) { return true; });
}

// Picks the paths whose excluded flag equals the argument, sorted so that tests can compare whole
// lists.
QStringList pathsOf(const FolderEntries &entries, bool excluded)
{
    QStringList paths;
    for (const FolderEntries::Entry &entry : entries.entries()) {
        if (entry.excluded == excluded)
            paths << entry.path;
    }
    paths.sort();
    return paths;
}

} // namespace

class tst_ListedFolder : public QObject
{
    Q_OBJECT

private slots:
    void entriesOfAListing();
    void digestFollowsWhatIsBackedUp_data();
    void digestFollowsWhatIsBackedUp();
    void namesNotInFormC();
    void pollAborts();
};

void tst_ListedFolder::entriesOfAListing()
{
    TempTree tree;
    tree.write(QStringLiteral("d/a"), "1");
    tree.write(QStringLiteral("d/skip"), "22");
    tree.mkdir(QStringLiteral("d/sub"));
    // The symlink must show up nowhere: the expected lists below name neither an included nor an
    // excluded "link".
    QVERIFY(QFile::link(tree.path(QStringLiteral("d/a")), tree.path(QStringLiteral("d/link"))));
    const QString folder = tree.path(QStringLiteral("d"));

    const std::optional<ListedFolder> listed = readFolder(folder);
    QVERIFY(listed);
    QCOMPARE(pathsOf(listed->entries, false), (QStringList { folder + "/a", folder + "/sub" }));
    QCOMPARE(pathsOf(listed->entries, true), QStringList { folder + Skipped });
    QVERIFY(listed->anyExcluded);
    QCOMPARE(listed->subfolders, QStringList { folder + "/sub" });
    QVERIFY(listed->diskPaths.isEmpty());
    // The digest is held as 16 raw bytes, the length of an MD5, not as hex text.
    QCOMPARE(listed->digest.size(), 16);
}

// The change names both the entry and the action: "link" makes a symlink, a trailing slash makes a
// folder, and anything else is written as a file. So "a" grows from 1 to 6 bytes and "skip"
// appears as an excluded file.
void tst_ListedFolder::digestFollowsWhatIsBackedUp_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("differs");

    QTest::newRow("excluded file") << "skip" << false;
    QTest::newRow("symlink") << "link" << false;
    QTest::newRow("new file") << "new" << true;
    QTest::newRow("grown file") << "a" << true;
    QTest::newRow("new subfolder") << "sub2/" << true;
}

void tst_ListedFolder::digestFollowsWhatIsBackedUp()
{
    QFETCH(QString, change);
    QFETCH(bool, differs);

    TempTree tree;
    tree.write(QStringLiteral("d/a"), "1");
    tree.mkdir(QStringLiteral("d/sub"));
    const QString folder = tree.path(QStringLiteral("d"));
    const QByteArray before = readFolder(folder)->digest;
    // An unchanged folder must give the same digest twice, otherwise the comparison at the end
    // would prove nothing.
    QCOMPARE(readFolder(folder)->digest, before);

    if (change == QLatin1String("link"))
        QVERIFY(QFile::link(tree.path(QStringLiteral("d/a")), tree.path(QStringLiteral("d/link"))));
    else if (change.endsWith(QLatin1Char('/')))
        tree.mkdir(QStringLiteral("d/") + change);
    else
        tree.write(QStringLiteral("d/") + change, "longer");
    QCOMPARE(readFolder(folder)->digest != before, differs);
}

void tst_ListedFolder::namesNotInFormC()
{
    TempTree tree;
    const QString decomposed = QStringLiteral("e\u0301");
    const QString composed = QStringLiteral("\u00e9");
    tree.write(QStringLiteral("d/") + decomposed, "1");
    // "plain" lies between the two spellings: the decomposed name starts with "e" and sorts before
    // "p", the composed one sorts after it. The rows are therefore only in order if they are
    // sorted by the composed path.
    tree.write(QStringLiteral("d/plain"), "1");
    const QString folder = tree.path(QStringLiteral("d"));

    const std::optional<ListedFolder> listed = readFolder(folder);
    QVERIFY(listed);
    QCOMPARE(pathsOf(listed->entries, false), (QStringList { folder + "/plain", folder + "/" + composed }));
    // Only the name that is not in form C is looked up on disk by another path.
    QCOMPARE(listed->diskPaths.size(), 1);
    QCOMPARE(listed->diskPaths.value(folder + "/" + composed), folder + "/" + decomposed);
    // The rows are in path order.
    QVERIFY(listed->entries.entries().front().path < listed->entries.entries().back().path);
}

// The poll is asked after each entry with the number counted so far. It refuses at 2, so the third
// file is never counted and no partial result is returned.
void tst_ListedFolder::pollAborts()
{
    TempTree tree;
    for (const char *name : { "a", "b", "c" })
        tree.write(QStringLiteral("d/") + QLatin1String(name), "1");
    const QString folder = tree.path(QStringLiteral("d"));
    QList<int> counts;
    const auto poll = [&counts](int counted) {
        counts << counted;
        return counted < 2;
    };
    const auto none = [](const QString &, int) { return false; };
    QVERIFY(!ListedFolder::read(folder, FolderListing::read(folder, false), none, poll));
    QCOMPARE(counts, (QList<int> { 1, 2 }));
}

QTEST_GUILESS_MAIN(tst_ListedFolder)
#include "tst_listedfolder.moc"
