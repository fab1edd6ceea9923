/*
 * Checks that renameNoReplace moves a file or folder to a free name and otherwise returns an errno
 * value with nothing changed. The data rows run each case with the exclusive call switched on and
 * then off, and expect the same result both ways. The switch is shared state outside the test
 * object, so it is set per row and put back after each one.
 */
#include "filerename.h"
#include "temptree.h"

#include <QtTest>

#include <cerrno>

class TestFileRename : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each row, even a failed one, so a row that switched the call off cannot affect
    // the tests that follow.
    void cleanup() { platform::setExclusiveRenameAvailable(true); }

    void neverReplaces_data()
    {
        QTest::addColumn<bool>("exclusiveCall");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("error");
        for (const bool exclusive : { true, false }) {
            const char *how = exclusive ? "renameat2" : "link";
            QTest::addRow("%s: file to new name", how) << exclusive << "a.txt"
                                                       << "b.txt" << 0;
            QTest::addRow("%s: file onto file", how) << exclusive << "a.txt"
                                                     << "c.txt" << int(EEXIST);
            QTest::addRow("%s: file onto folder", how) << exclusive << "a.txt"
                                                       << "dir" << int(EEXIST);
            // Linux does not hard-link folders, so with the exclusive call off this row passes
            // only if folders are moved by other means than link().
            QTest::addRow("%s: folder to new name", how) << exclusive << "dir"
                                                         << "moved" << 0;
            // "other" is empty, and a plain rename() would silently replace an empty folder;
            // EEXIST shows that this does not happen.
            QTest::addRow("%s: folder onto folder", how) << exclusive << "dir"
                                                         << "other" << int(EEXIST);
            QTest::addRow("%s: missing source", how) << exclusive << "nope"
                                                     << "x" << int(ENOENT);
            QTest::addRow("%s: missing target folder", how) << exclusive << "a.txt"
                                                            << "no/x" << int(ENOENT);
            QTest::addRow("%s: non-Latin names", how) << exclusive << "a.txt"
                                                      << "Ωμέγα 文件.txt" << 0;
        }
    }

    void neverReplaces()
    {
        QFETCH(bool, exclusiveCall);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, error);
        TempTree tree;
        tree.write(QStringLiteral("a.txt"), "A");
        tree.write(QStringLiteral("c.txt"), "C");
        tree.write(QStringLiteral("dir/inside"), "I");
        tree.mkdir(QStringLiteral("other"));
        platform::setExclusiveRenameAvailable(exclusiveCall);

        QCOMPARE(platform::renameNoReplace(tree.path(from), tree.path(to)), error);
        if (error == 0) {
            QVERIFY(!QFileInfo::exists(tree.path(from)));
            QVERIFY(QFileInfo::exists(tree.path(to)));
        } else {
            // Whatever the error, all three files keep their contents: had a.txt replaced c.txt,
            // c.txt would now read "A".
            QCOMPARE(tree.read(QStringLiteral("a.txt")), QByteArray("A"));
            QCOMPARE(tree.read(QStringLiteral("c.txt")), QByteArray("C"));
            QCOMPARE(tree.read(QStringLiteral("dir/inside")), QByteArray("I"));
        }
    }

    void emptyPaths()
    {
        QCOMPARE(platform::renameNoReplace(QString(), QStringLiteral("/tmp/x")), int(ENOENT));
        QCOMPARE(platform::renameNoReplace(QStringLiteral("/tmp/x"), QString()), int(ENOENT));
    }
};

QTEST_GUILESS_MAIN(TestFileRename)
#include "tst_filerename.moc"
