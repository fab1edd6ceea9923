/*
 * Checks which paths an exclusion list leaves out of a backup and how it reports the reason. One
 * table feeds pattern, path and expected state through a single test, which asks for the same
 * answer in several forms: as a state number, as a yes or no, as the pattern responsible and with
 * the name's offset given. The remaining tests cover the list itself: what it refuses to take in,
 * how exactly an entry must be named to be taken out, and which entries it reports as absolute.
 */
#include "scan/hexcluder.h"

#include <QtTest>

class tst_HExcluder : public QObject
{
    Q_OBJECT

private slots:
    void matchState_data();
    void matchState();
    void invalidPatternsAreIgnored();
    void removeIsExact();
    void absolutePatterns();
};

// Fills the table for matchState. The expected number is the kind of match: 0 is none, 1 the
// absolute pattern itself, 2 a path below it or a match that ends with the pattern, 3 a match by
// components or pieces, and 4 a built-in name. A null pattern means that nothing is added, so only
// the built-in names can match.
void tst_HExcluder::matchState_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expected");

    // Absolute literal patterns: the path itself, or below it on a component boundary.
    QTest::newRow("absolute exact") << "/data"
                                    << "/data" << 1;
    QTest::newRow("absolute below") << "/data"
                                    << "/data/x" << 2;
    QTest::newRow("absolute sibling prefix") << "/data"
                                             << "/database" << 0;
    QTest::newRow("absolute other case") << "/data"
                                         << "/Data" << 0;
    QTest::newRow("double slash kept as prefix") << "//docs"
                                                 << "//docs/a" << 2;
    QTest::newRow("linux home below") << "/home/ann/Pictures/raw"
                                      << "/home/ann/Pictures/raw/x.cr2" << 2;
    QTest::newRow("linux home deeper name not matched") << "/home/ann/Pictures/raw"
                                                        << "/home/ann/Pictures/2019/raw/x.cr2" << 0;
    QTest::newRow("linux sibling with space") << "/home/ann/Photos"
                                              << "/home/ann/Photos 2/a.jpg" << 0;
    // A drive path is absolute too: it must not exclude a deeper folder of the same name.
    QTest::newRow("drive below") << "C:/Windows"
                                 << "C:/Windows/System32" << 2;
    QTest::newRow("drive deeper name") << "C:/Windows"
                                       << "C:/Users/Windows/file" << 0;
    // Relative patterns: components in order, not necessarily adjacent.
    QTest::newRow("relative in order") << "docs/old"
                                       << "/home/a/docs/x/old/f" << 3;
    // The search does not go on to a later component: "foobar" is the first part that contains
    // "foo", it is not equal to it, and so the exact "foo" behind it no longer counts.
    QTest::newRow("first containing part must equal") << "foo"
                                                      << "C:/foobar/foo" << 0;
    QTest::newRow("relative name") << "node_modules"
                                   << "/src/app/node_modules/x.js" << 3;
    // Wildcards.
    QTest::newRow("suffix") << "*.tmp"
                            << "a/b.tmp" << 2;
    // This row and the next belong together: ".tmpx" matches as 3 but "x.tmp.bak" does not match,
    // so "contains .tmp" is too simple a reading of the rule.
    QTest::newRow("pieces anywhere") << "*.tmp"
                                     << "a/.tmpx" << 3;
    QTest::newRow("suffix not at end") << "*.tmp"
                                       << "a/x.tmp.bak" << 0;
    QTest::newRow("star everything") << "*"
                                     << "/any/path" << 3;
    QTest::newRow("star empty path") << "*"
                                     << "" << 3;
    // Both stars need a component of their own, so "single" fails where "a/b" passes.
    QTest::newRow("two stars need two parts") << "*/*"
                                              << "single" << 0;
    QTest::newRow("two stars two parts") << "*/*"
                                         << "a/b" << 3;
    // The leading slash does not anchor a pattern that has a star, so it also matches behind the
    // drive "C:". It counts as 2 because the path ends where the pattern ends.
    QTest::newRow("wildcard pattern is relative") << "/docs/*.tmp"
                                                  << "C:/docs/a.tmp" << 2;
    QTest::newRow("prefix wildcard") << "cache*"
                                     << "/var/cache2" << 3;
    QTest::newRow("several stars") << "*a*b*"
                                   << "/x/zbza" << 3;
    QTest::newRow("several stars missing piece") << "*a*b*"
                                                 << "/x/zzza" << 0;
    // Built-in names: the whole last name, any case; .crdownload as an ending.
    QTest::newRow("Thumbs.db") << QString() << "/p/Thumbs.db" << 4;
    QTest::newRow("thumbs.db") << QString() << "/p/thumbs.db" << 4;
    QTest::newRow("ending in thumbs.db") << QString() << "/p/mythumbs.db" << 0;
    QTest::newRow(".DS_Store") << QString() << "/p/.DS_Store" << 4;
    QTest::newRow("partial download") << QString() << "/p/movie.mp4.crdownload" << 4;
    QTest::newRow("restore in progress") << QString() << "/p/Welcome.txt.harvoboxdownload" << 4;
    QTest::newRow("tmp not built in") << QString() << "/p/x.tmp" << 0;
    QTest::newRow("part not built in") << QString() << "/p/x.part" << 0;
    QTest::newRow("folder named Thumbs.db") << QString() << "/p/Thumbs.db/x" << 0;
}

// Runs one row through the public queries, which must agree with each other: isExcluded is true
// for any state but 0, and matchingPattern names the pattern only for states 1 to 3, since a
// built-in name has no pattern to report.
void tst_HExcluder::matchState()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(int, expected);

    HExcluder excluder;
    if (!pattern.isNull())
        excluder.add(pattern);
    QCOMPARE(excluder.matchState(path), expected);
    QCOMPARE(excluder.isExcluded(path), expected != 0);
    QCOMPARE(excluder.matchingPattern(path), (expected == 0 || expected == 4) ? QString() : pattern);
    // Asked as an entry of its folder, after another folder's entry and again:
    // what the folder part holds is looked at once, with the same answer.
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    // The offset form needs a folder part. A path without a slash gives nameStart 0 and is left
    // out, while "/data" gives 1.
    if (nameStart > 0) {
        // Builds an entry in a different folder that shares the pattern's leading parts, for
        // example "docs/other/x" for "docs/old". An answer remembered for that folder must not
        // leak into the next question.
        const QString other = pattern.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/other/x");
        excluder.matchState(other, other.lastIndexOf(QLatin1Char('/')) + 1);
        QCOMPARE(excluder.matchState(path, nameStart), expected);
        QCOMPARE(excluder.matchState(path, nameStart), expected);
    }
}

// A null pattern, the bare root, a trailing slash and an empty component are dropped by add. None
// of them may leave a trace, or "/" would exclude everything below the root.
void tst_HExcluder::invalidPatternsAreIgnored()
{
    HExcluder excluder;
    for (const QString &pattern :
        { QString(), QStringLiteral("/"), QStringLiteral("docs/"), QStringLiteral("a//b") })
        excluder.add(pattern);
    QVERIFY(excluder.isEmpty());
    QVERIFY(!excluder.isExcluded(QStringLiteral("/docs/a")));
    QVERIFY(!excluder.isExcluded(QStringLiteral("a/b")));
}

void tst_HExcluder::removeIsExact()
{
    HExcluder excluder;
    excluder.add(QStringLiteral("/data/Raw"));
    // Differs from the stored pattern only in case, so it must remove nothing.
    excluder.remove(QStringLiteral("/data/raw"));
    QVERIFY(excluder.isExcluded(QStringLiteral("/data/Raw/a")));
    excluder.remove(QStringLiteral("/data/Raw"));
    QVERIFY(!excluder.isExcluded(QStringLiteral("/data/Raw/a")));
    QVERIFY(excluder.isEmpty());
    // Patterns that begin with the same literal each keep their own test.
    excluder.add(QStringLiteral("*/Lib/Previews*"));
    excluder.add(QStringLiteral("*/Lib/Thumbs*"));
    excluder.add(QStringLiteral("*.tmp"));
    excluder.remove(QStringLiteral("*/Lib/Previews*"));
    QVERIFY(!excluder.isExcluded(QStringLiteral("C:/x/Lib/Previews1")));
    QVERIFY(excluder.isExcluded(QStringLiteral("C:/x/Lib/Thumbs1")));
    QVERIFY(excluder.isExcluded(QStringLiteral("C:/x/a.tmp")));
}

void tst_HExcluder::absolutePatterns()
{
    HExcluder excluder;
    for (const char *pattern : { "/a", "/b/*.tmp", "rel", "*.bak" })
        excluder.add(QLatin1String(pattern));
    QStringList absolute = excluder.absolutePatterns();
    absolute.sort();
    QCOMPARE(absolute, QStringList({ QStringLiteral("/a"), QStringLiteral("/b/*.tmp") }));
}

QTEST_APPLESS_MAIN(tst_HExcluder)
#include "tst_hexcluder.moc"
