/*
 * Pins down how the platform helpers see file attributes and path forms on a system with
 * case-sensitive names and no short path forms. Hidden is decided from the name alone and
 * read-only from the file on disk, so just the read-only test needs a temporary tree. Path
 * conversions must hand back what they were given.
 */
#include "fileattributes.h"
#include "pathcase.h"
#include "pathforms.h"
#include "temptree.h"

#include <QtTest>

#include <unistd.h>

class TestFileAttributes : public QObject
{
    Q_OBJECT
private slots:
    void hiddenByLeadingDot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hidden");
        // The last component decides, with a trailing slash ignored: "/a/.cache/" is hidden, while
        // "/a/.b/c" is not. The special name ".." doesn't count as hidden.
        QTest::newRow("dot file") << "/a/.config" << true;
        QTest::newRow("dot folder with slash") << "/a/.cache/" << true;
        QTest::newRow("plain") << "/a/file.txt" << false;
        QTest::newRow("dot inside") << "/a/.b/c" << false;
        QTest::newRow("dot and dot dot") << "/a/.." << false;
        QTest::newRow("bare name") << ".x" << true;
        QTest::newRow("empty") << "" << false;
    }

    void hiddenByLeadingDot()
    {
        QFETCH(QString, path);
        QFETCH(bool, hidden);
        QCOMPARE(platform::isHiddenName(path), hidden);
    }

    void readOnlyFromWriteBits()
    {
        TempTree tree;
        const QString path = tree.write(QStringLiteral("f"), "x");
        QVERIFY(!platform::isReadOnly(path));
        QVERIFY(platform::setReadOnly(path, true));
        QVERIFY(platform::isReadOnly(path));
        QVERIFY(platform::setReadOnly(path, false));
        QVERIFY(!platform::isReadOnly(path));
        QVERIFY(!platform::isSystemFile(path));
        // For a missing file the change reports failure, and the query answers false.
        QVERIFY(!platform::setReadOnly(tree.path(QStringLiteral("missing")), true));
        QVERIFY(!platform::isReadOnly(tree.path(QStringLiteral("missing"))));
    }

    void caseAndFormsOfLocalPaths()
    {
        QVERIFY(platform::samePath(QStringLiteral("/a/B"), QStringLiteral("/a/B")));
        QVERIFY(!platform::samePath(QStringLiteral("/a/B"), QStringLiteral("/a/b")));
        QVERIFY(!platform::pathStartsWith(QStringLiteral("/Data/x"), QStringLiteral("/data")));
        QCOMPARE(platform::pathCaseSensitivity(), Qt::CaseSensitive);
        // PROGRA~1 looks like a Windows short name but is an ordinary name here.
        const QString path = QStringLiteral("/home/u/PROGRA~1/long name");
        QCOMPARE(platform::longPathForm(path), path);
        QCOMPARE(platform::shortPathForm(path), path);
        QCOMPARE(platform::expandedShortPath(path), path);
    }
};

QTEST_GUILESS_MAIN(TestFileAttributes)
#include "tst_fileattributes.moc"
