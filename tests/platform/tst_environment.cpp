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
};

QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
