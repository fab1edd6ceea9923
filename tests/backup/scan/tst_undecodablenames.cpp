/*
 * Checks how UndecodableNames keeps a total per backup folder from the counts noted for single
 * folders, and that it tells the total only when a note changes it. Each data row is a small
 * script of steps, which the test replays on one object, comparing all the answers at the end.
 */
#include "scan/undecodablenames.h"

#include <QtTest>

class tst_UndecodableNames : public QObject
{
    Q_OBJECT

private slots:
    void totals_data();
    void totals();
};

void tst_UndecodableNames::totals_data()
{
    // Each step "backup folder:folder:count" gives the total told, -1 for none.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<qint64>>("told");

    QTest::newRow("first names") << QStringList { "1:/a:2", "1:/b:1" } << QList<qint64> { 2, 3 };
    QTest::newRow("same count again") << QStringList { "1:/a:2", "1:/a:2" } << QList<qint64> { 2, -1 };
    // Totals run 2, 2+1=3, 0+1=1, 0; the final 0 is a real answer, unlike -1.
    QTest::newRow("folder becomes clean")
        << QStringList { "1:/a:2", "1:/b:1", "1:/a:0", "1:/b:0" } << QList<qint64> { 2, 3, 1, 0 };
    QTest::newRow("clean folder never had any") << QStringList { "1:/a:0" } << QList<qint64> { -1 };
    // The new count replaces the old one, giving 5 and not 7.
    QTest::newRow("count changes, total too") << QStringList { "1:/a:2", "1:/a:5" } << QList<qint64> { 2, 5 };
    QTest::newRow("backup folders apart")
        << QStringList { "1:/a:2", "2:/a:1", "2:/a:0" } << QList<qint64> { 2, 1, 0 };
    // If removal kept the old count, the last step would change nothing and give -1.
    QTest::newRow("removed backup folder starts anew")
        << QStringList { "1:/a:2", "remove 1", "1:/a:2" } << QList<qint64> { 2, -1, 2 };
}

void tst_UndecodableNames::totals()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, told);

    UndecodableNames names;
    QList<qint64> got;
    for (const QString &step : qAsConst(steps)) {
        if (step.startsWith(QLatin1String("remove "))) {
            names.remove(step.mid(7).toInt());
            // Removal tells no total, so a filler keeps one result per step.
            got << -1;
            continue;
        }
        const QStringList parts = step.split(QLatin1Char(':'));
        got << names.note(parts.at(0).toInt(), parts.at(1), parts.at(2).toInt()).value_or(-1);
    }
    QCOMPARE(got, told);
}

QTEST_GUILESS_MAIN(tst_UndecodableNames)
#include "tst_undecodablenames.moc"
