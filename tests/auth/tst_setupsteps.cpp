// The exclude patterns every new backup folder starts with.
#include "setup/setupsteps.h"

#include <QtTest>

using namespace hauth;

class TestSetupSteps : public QObject
{
    Q_OBJECT

private slots:
    void defaultExcludes_data();
    void defaultExcludes();
};

void TestSetupSteps::defaultExcludes_data()
{
    QTest::addColumn<QByteArray>("windir");
    QTest::addColumn<QString>("expected"); // a system-folder pattern, or none
    QTest::newRow("Windows variables unset") << QByteArray() << QString();
    QTest::newRow("WINDIR set") << QByteArray("C:\\Windows") << QStringLiteral("C:/Windows");
}

void TestSetupSteps::defaultExcludes()
{
    QFETCH(QByteArray, windir);
    QFETCH(QString, expected);
    // Clears the variables first so that folders of the machine running the test can't change the
    // pattern count.
    for (const char *name : { "WINDIR", "ProgramFiles(x86)", "ProgramFiles", "ALLUSERSPROFILE", "APPDATA",
             "LOCALAPPDATA", "TEMP" })
        qunsetenv(name);
    if (!windir.isEmpty())
        qputenv("WINDIR", windir);
    const QMultiHash<int, QString> excludes = default_backup_excludes();
    QCOMPARE(excludes.uniqueKeys(), QList<int>({ -1 }));
    const QStringList patterns = excludes.values(-1);
    // An unset variable must add nothing, not an empty pattern.
    QVERIFY(!patterns.contains(QString()));
    // 16 patterns are fixed; WINDIR alone adds one, giving 17.
    QCOMPARE(patterns.size(), expected.isEmpty() ? 16 : 17);
    QVERIFY(patterns.contains(QStringLiteral("*/ThumbJPGSegment.data")));
    // Qt lists the values of one key from the newest insertion back, so first() is the pattern
    // added last. Backslashes have become forward slashes.
    if (!expected.isEmpty())
        QCOMPARE(patterns.first(), expected);
}

QTEST_GUILESS_MAIN(TestSetupSteps)
#include "tst_setupsteps.moc"
