/*
 * Checks how a file name is changed when two versions clash, for ordinary conflicts and for
 * Unicode ones. The rules are the same in both tables: a name without a marker gets one before its
 * extension, and a name with a marker gets the next number. The path functions must give the same
 * result with the folder part untouched. No file is created, since only strings are compared.
 */
#include "filesystem.h"

#include <QtTest>

class TestFileSystemConflict : public QObject
{
    Q_OBJECT
private slots:
    void conflictNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::newRow("extension") << "a.txt"
                                   << "a(Conflicted).txt";
        QTest::newRow("no extension") << "README"
                                      << "README(Conflicted)";
        QTest::newRow("two dots") << "report.final.txt"
                                  << "report.final(Conflicted).txt";
        // A marker without a number counts as 0, so the next one is 1.
        QTest::newRow("first number") << "a(Conflicted).txt"
                                      << "a(Conflicted 1).txt";
        QTest::newRow("next number") << "a(Conflicted 7).txt"
                                     << "a(Conflicted 8).txt";
        // Each marker in the name is raised, not just the last: both 2s become 3.
        QTest::newRow("every marker") << "a(Conflicted 2) b(Conflicted 2)"
                                      << "a(Conflicted 3) b(Conflicted 3)";
        // The leading dot is also the last one, so the whole name counts as extension and the
        // marker goes in front.
        QTest::newRow("dot file") << ".bashrc"
                                  << "(Conflicted).bashrc";
        QTest::newRow("trailing dot") << "a."
                                      << "a(Conflicted).";
        QTest::newRow("empty") << ""
                               << "(Conflicted)";
        QTest::newRow("non-Latin") << "文件.txt"
                                   << "文件(Conflicted).txt";
        // Other spellings of a marker still give a new name.
        QTest::newRow("lower case") << "a(conflicted).txt"
                                    << "a(Conflicted 1).txt";
        QTest::newRow("two blanks") << "a(Conflicted  7).txt"
                                    << "a(Conflicted 8).txt";
        // The last number decides: "1 2" is read as 2 and gives 3.
        QTest::newRow("two numbers") << "a(Conflicted 1 2).txt"
                                     << "a(Conflicted 3).txt";
        // Twenty nines do not fit into 64 bits; the number is dropped and counting starts again at
        // 1.
        QTest::newRow("huge number") << "a(Conflicted 99999999999999999999).txt"
                                     << "a(Conflicted 1).txt";
    }

    void conflictNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, next);
        QCOMPARE(nextConflictName(name), next);
        QCOMPARE(conflictedPath(QStringLiteral("/x/y/") + name), QStringLiteral("/x/y/") + next);
        // Feeding a result back in must give yet another name, so repeated calls keep moving on.
        QVERIFY(nextConflictName(next) != next);
    }

    void unicodeConflictNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << "a.txt"
                               << "a( Unicode Conflict ).txt";
        QTest::newRow("second") << "a( Unicode Conflict ).txt"
                                << "a( Unicode Conflict 1 ).txt";
        QTest::newRow("numbered") << "a( Unicode Conflict 9 ).txt"
                                  << "a( Unicode Conflict 10 ).txt";
        QTest::newRow("no extension") << "b"
                                      << "b( Unicode Conflict )";
        // Case and the missing blank before the bracket are tolerated on input, but the result has
        // the standard spelling, with 3 raised to 4.
        QTest::newRow("lower case") << "a( unicode conflict 3).txt"
                                    << "a( Unicode Conflict 4 ).txt";
    }

    void unicodeConflictNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, next);
        QCOMPARE(nextUnicodeConflictName(name), next);
        QCOMPARE(unicodeConflictedPath(QStringLiteral("d/") + name), QStringLiteral("d/") + next);
        QCOMPARE(unicodeConflictedPath(name), next);
    }

    void insertsBeforeExtension()
    {
        QCOMPARE(
            insertBeforeExtension(QStringLiteral("a.b.c"), QStringLiteral("X")), QStringLiteral("a.bX.c"));
        // The dot in the folder name must not be taken for the start of an extension.
        QCOMPARE(conflictedPath(QStringLiteral("/dir.v2/file")), QStringLiteral("/dir.v2/file(Conflicted)"));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemConflict)
#include "tst_filesystemconflict.moc"
