/*
 * Checks three helpers that work on the application's files at start: reading the time out of a
 * crash dump's name, pruning old dumps to a size limit, and deleting one database file. The first
 * two run from data tables, each row of which fills one call of the test function of the same
 * name. The pruning and reset tests create files in their own temporary folder and then look at
 * which of them are still there.
 */
#include "startuphelpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_StartupHelpers : public QObject
{
    Q_OBJECT
private slots:
    void minidumpTime_data();
    void minidumpTime();
    void pruneKeepsNewestThatFit_data();
    void pruneKeepsNewestThatFit();
    void resetDeletesOnlyTheNamedDatabase();
};

void tst_StartupHelpers::minidumpTime_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("time");
    QTest::newRow("dump") << "minidump_1767225600.dmp" << qint64(1767225600);
    QTest::newRow("no stamp") << "minidump_.dmp" << qint64(0);
    QTest::newRow("not a number") << "minidump_abc.dmp" << qint64(0);
    QTest::newRow("other file") << "harvo.log" << qint64(0);
    // The prefix is matched by case, so this name counts as no dump at all.
    QTest::newRow("prefix in capitals") << "MINIDUMP_12.dmp" << qint64(0);
    QTest::newRow("last part counts") << "old_minidump_5_77.dmp" << qint64(0);
    // Text in front of the prefix does not rule a name out by itself: 42 is still read here.
    QTest::newRow("prefixed name") << "x-minidump_42.dmp" << qint64(42);
}

void tst_StartupHelpers::minidumpTime()
{
    QFETCH(QString, name);
    QFETCH(qint64, time);
    QCOMPARE(minidump_time(name), time);
}

void tst_StartupHelpers::pruneKeepsNewestThatFit_data()
{
    // Sizes, newest first; the limit; which of them remain.
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QList<bool>>("kept");
    QTest::newRow("older one does not fit")
        << QList<qint64> { 300000000, 150000000, 100000000 } << QList<bool> { true, true, false };
    // One byte above the limit: even the newest dump goes, and the 10 byte one behind it goes too
    // although it would fit alone.
    QTest::newRow("newest alone too large")
        << QList<qint64> { 500000001, 10 } << QList<bool> { false, false };
    QTest::newRow("exactly the limit")
        << QList<qint64> { 250000000, 250000000 } << QList<bool> { true, true };
    // 400000000 and 200000000 exceed the limit together, so the second goes. The last would fit,
    // as 400000001 is below the limit, but everything older than the first misfit goes as well.
    QTest::newRow("a small older one after a misfit")
        << QList<qint64> { 400000000, 200000000, 1 } << QList<bool> { true, false, false };
}

void tst_StartupHelpers::pruneKeepsNewestThatFit()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(QList<bool>, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    // The stamp in the name falls as i grows, 2000000000, then 1999999999, so index 0 is the
    // newest, in the order the rows list their sizes.
    for (int i = 0; i < sizes.size(); ++i) {
        // Sparse files: the sizes are real, the disk use is not.
        QFile dump(dir.filePath(QStringLiteral("minidump_%1.dmp").arg(2000000000 - i)));
        QVERIFY(dump.open(QIODevice::WriteOnly));
        QVERIFY(dump.resize(sizes.at(i)));
        paths << dump.fileName();
    }
    // A file that is no dump, to show that pruning leaves other names in the folder alone.
    QFile other(dir.filePath(QStringLiteral("harvo.log")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    prune_crash_dumps(dir.path(), MaxCrashDumpBytes);
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(QFile::exists(paths.at(i)), kept.at(i));
    QVERIFY(other.exists());
}

void tst_StartupHelpers::resetDeletesOnlyTheNamedDatabase()
{
    QTemporaryDir dir;
    for (const char *name : { "dl.db", "mm.db" }) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    reset_database_file(dir.path(), QStringLiteral("dl.db"));
    // um.db was never created: a reset of a missing file has to pass without touching its
    // neighbours.
    reset_database_file(dir.path(), QStringLiteral("um.db"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("dl.db"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("mm.db"))));
}

QTEST_GUILESS_MAIN(tst_StartupHelpers)
#include "tst_startuphelpers.moc"
