/*
 * Checks PathIndex against a plain scan of the same paths, using the ConfirmResolver rules the
 * index is given for its inside and above queries. The data-driven test compares every kind of
 * lookup for local and remote matching; a second test covers repeated inserts and removals.
 */
#include "confirm/confirmresolver.h"
#include "confirm/pathindex.h"

#include <QtTest>

using HSync::ConfirmResolver;
using HSync::PathIndex;

namespace {

// Chosen to trip a search over sorted neighbours: "/r/a-b/c.txt" sorts between "/r/a" and "/r/a/b"
// because '-' comes before '/', yet lies in neither, and "/r/ab" merely shares a prefix.
const QStringList kPaths {
    QStringLiteral("/r/a"), QStringLiteral("/r/a/b"), QStringLiteral("/r/a/b/c.txt"),
    QStringLiteral("/r/a-b/c.txt"), QStringLiteral("/r/ab"), QStringLiteral("/r/A/B/d.txt"),
    QStringLiteral("/r/x/"), QStringLiteral("/r/x/y"), QStringLiteral("/r/Straße/f"),
    QStringLiteral("/r/a/b"), // twice
};

// Sorting makes the comparison independent of result order but keeps duplicates, so a path
// inserted twice must be returned twice.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// The index answers as a pass over every path with the same rule would.
class TestPathIndex : public QObject
{
    Q_OBJECT

private slots:
    void answersAsAPassOverEveryPath_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("probe");
        const QStringList probes { QStringLiteral("/r"), QStringLiteral("/r/a"), QStringLiteral("/r/a/"),
            QStringLiteral("/r/A"), QStringLiteral("/r/a/b/c.txt"), QStringLiteral("/r/a/b/c.txt/z"),
            QStringLiteral("/r/x"), QStringLiteral("/r/x/y/z"), QStringLiteral("/r/STRASSE/f"),
            QStringLiteral("/r/straße/f/g"), QString(), QStringLiteral("/") };
        // Two modes times 12 probes give 24 rows.
        for (const bool remote : { false, true }) {
            for (const QString &probe : probes)
                QTest::addRow("%s %s", remote ? "remote" : "local", qPrintable(probe)) << remote << probe;
        }
    }
    void answersAsAPassOverEveryPath()
    {
        QFETCH(bool, remote);
        QFETCH(QString, probe);
        // Rule and case sensitivity must be switched together; a mismatch would make index and
        // scan disagree.
        const PathIndex::Inside rule
            = remote ? &ConfirmResolver::insideRemote : &ConfirmResolver::insideLocal;
        const Qt::CaseSensitivity sensitivity = remote ? Qt::CaseInsensitive : Qt::CaseSensitive;
        PathIndex index(sensitivity);
        for (const QString &path : kPaths)
            index.insert(path);

        QStringList same, inside, above;
        for (const QString &path : kPaths) {
            if (path.compare(probe, sensitivity) == 0)
                same.append(path);
            // The rule takes the outer path first. Swapping the arguments below turns the same
            // rule into the search for ancestors.
            if (rule(probe, path))
                inside.append(path);
            if (rule(path, probe))
                above.append(path);
        }
        QCOMPARE(index.contains(probe), !same.isEmpty());
        QCOMPARE(sorted(index.matching(probe)), sorted(same));
        // Exact lookup respects case in both modes, as QStringList::contains() does by default.
        QCOMPARE(index.containsExact(probe), kPaths.contains(probe));
        QCOMPARE(sorted(index.inside(probe, rule)), sorted(inside));
        QCOMPARE(index.hasInside(probe, rule), !inside.isEmpty());
        QCOMPARE(sorted(index.above(probe, rule)), sorted(above));
    }

    // A path added twice stays until it was removed twice.
    void removesOneInsertAtATime()
    {
        PathIndex index(Qt::CaseInsensitive);
        index.insert(QStringLiteral("/r/a"));
        index.insert(QStringLiteral("/r/a"));
        index.insert(QStringLiteral("/r/A"));
        index.remove(QStringLiteral("/r/a"));
        // One "/r/a" of two is left beside "/r/A", and the probe matches both regardless of case.
        QCOMPARE(sorted(index.matching(QStringLiteral("/R/A"))), (QStringList { "/r/A", "/r/a" }));
        index.remove(QStringLiteral("/r/a"));
        QVERIFY(!index.containsExact(QStringLiteral("/r/a")));
        // Only "/r/A" remains, which still matches without regard to case.
        QVERIFY(index.contains(QStringLiteral("/r/a")));
        index.remove(QStringLiteral("/r/A"));
        QVERIFY(index.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPathIndex)
#include "tst_pathindex.moc"
