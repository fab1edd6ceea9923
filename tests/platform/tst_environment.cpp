#include "environment.h"

#include <QtTest>

class TestEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void readsSetAndUnset()
    {
        qputenv("HARVO_TEST_VARIABLE", QByteArray("v\xc3\xa4lue"));
        QCOMPARE(
            platform::environmentVariable(QStringLiteral("HARVO_TEST_VARIABLE")), QString::fromUtf8("välue"));
        qunsetenv("HARVO_TEST_VARIABLE");
        QVERIFY(platform::environmentVariable(QStringLiteral("HARVO_TEST_VARIABLE")).isEmpty());
        // Names that no variable can have.
        qputenv("HARVO_TEST_A", "x");
        QVERIFY(platform::environmentVariable(QString()).isEmpty());
        QVERIFY(platform::environmentVariable(QStringLiteral("HARVO_TEST_A=x")).isEmpty());
        QVERIFY(platform::environmentVariable(QStringLiteral("HARVO_TEST_A") + QChar(0)).isEmpty());
        qunsetenv("HARVO_TEST_A");
    }

    // The test runner gives every run a new home: nothing an earlier run
    // wrote may be visible to the next one.
    void startsInEmptyHome()
    {
        const QString home = qEnvironmentVariable("HARVO_TEST_HOME");
        if (home.isEmpty())
            QSKIP("not started by the test runner");
        QCOMPARE(qEnvironmentVariable("HOME"), home);
        QDir dir(home);
        QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // A sanitizer build's runner collects the reports in the home; an
        // earlier run's reports would be in an earlier home.
        entries.removeOne(QStringLiteral("sanitizer-reports"));
        QCOMPARE(entries, QStringList({ "cache", "config", "data", "runtime" }));
        for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
            const QString path = qEnvironmentVariable(name);
            QVERIFY2(path.startsWith(home + '/'), name);
            QVERIFY2(QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), name);
        }
        QCOMPARE(QFile::permissions(qEnvironmentVariable("XDG_RUNTIME_DIR")) & 0x0077, QFile::Permissions());
        QFile marker(dir.filePath(".left-by-earlier-run"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }
};

QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
