/*
 * Runs three startup helpers on sample names and on real files in temporary directories: reading a
 * time from a dump file name, removing a database file, and removing a log that has outgrown its
 * limit. The name check is driven by data rows; the other two create their files first and then
 * look at what is left on disk.
 */
#include "setup/startuphelpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace hauth;

class TestStartupHelpers : public QObject
{
    Q_OBJECT

private slots:
    void minidumpTime_data();
    void minidumpTime();
    void resetDatabaseFile();
    void programDataLogTrimmedOverItsLimit();
};

void TestStartupHelpers::minidumpTime_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("time");
    QTest::newRow("dump") << "minidump_1700000000.dmp" << qint64(1700000000);
    QTest::newRow("prefixed") << "harvominidump_x_42.dmp" << qint64(42);
    // A name that does not fit gives 0 and no error, in this row and the next two.
    QTest::newRow("no underscore") << "minidump1700000000.dmp" << qint64(0);
    QTest::newRow("other prefix") << "crash_1700000000.dmp" << qint64(0);
    QTest::newRow("not a number") << "minidump_abc.dmp" << qint64(0);
    // Larger than 2147483647, so a signed 32-bit time anywhere on the way would fail this row.
    QTest::newRow("after 2038") << "minidump_4102444800.dmp" << qint64(4102444800);
}

void TestStartupHelpers::minidumpTime()
{
    QFETCH(QString, name);
    QFETCH(qint64, time);
    QCOMPARE(minidump_time(name), time);
}

void TestStartupHelpers::resetDatabaseFile()
{
    QTemporaryDir dir;
    QFile db(dir.filePath("dl.db"));
    QVERIFY(db.open(QIODevice::WriteOnly));
    db.write("x");
    db.close();
    reset_database_file(dir.path(), "dl.db");
    QVERIFY(!QFile::exists(db.fileName()));
    reset_database_file(dir.path(), "um.db"); // missing: nothing to do
}

void TestStartupHelpers::programDataLogTrimmedOverItsLimit()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("Harvo"));
    // The helper is given only a file name and a limit; the directory reaches it through this
    // variable.
    qputenv("PROGRAMDATA", QFile::encodeName(dir.path()));
    const auto makeLog = [&](const char *name, int size) {
        QFile f(dir.filePath(QStringLiteral("Harvo/") + QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'l'));
    };
    makeLog("VssRequester.log", 100);
    makeLog("DEzozuZir.log", 101);
    trim_program_data_log("VssRequester.log", 100); // exactly at the limit: kept
    trim_program_data_log("DEzozuZir.log", 100);
    QVERIFY(QFile::exists(dir.filePath("Harvo/VssRequester.log")));
    QVERIFY(!QFile::exists(dir.filePath("Harvo/DEzozuZir.log")));
    qunsetenv("PROGRAMDATA");
}

QTEST_GUILESS_MAIN(TestStartupHelpers)
#include "tst_startuphelpers.moc"
