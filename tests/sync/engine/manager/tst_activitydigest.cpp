/*
 * Checks that activityDigest() folds finished work into one record per kind, adding up the counts
 * and both counters. Each row pairs a list of records with the text describe() should give for the
 * digest, so order and numbers are compared together.
 */
#include "manager/activitydigest.h"

#include <QtTest>

using HSync::activityDigest;

// Needed before QFETCH can carry lists of this type as test data.
Q_DECLARE_METATYPE(SyncActivity)

namespace {
SyncActivity record(int kind, qint64 count, qint64 first = 0, qint64 second = 0)
{
    SyncActivity activity;
    activity.kind = kind;
    activity.count = count;
    activity.firstCounter = first;
    activity.secondCounter = second;
    return activity;
}

QString describe(const QVector<SyncActivity> &told)
{
    QStringList parts;
    for (const SyncActivity &a : told)
        parts << QStringLiteral("%1:%2/%3/%4")
                     .arg(a.kind)
                     .arg(a.count)
                     .arg(a.firstCounter)
                     .arg(a.secondCounter);
    return parts.join(' ');
}
} // namespace

class tst_ActivityDigest : public QObject
{
    Q_OBJECT

private slots:
    void digests_data();
    void digests();
};

void tst_ActivityDigest::digests_data()
{
    QTest::addColumn<QList<SyncActivity>>("finished");
    QTest::addColumn<QString>("told");
    QTest::newRow("nothing") << QList<SyncActivity>() << "";
    QTest::newRow("one upload") << QList<SyncActivity> { record(0, 1, 10, 20) } << "0:1/10/20";
    // A hundred records of count 1 with counters 5 and 1 add up to 100, 500 and 100.
    QTest::newRow("a hundred downloads are one notice")
        << QVector<SyncActivity>(100, record(2, 1, 5, 1)).toList() << "2:100/500/100";
    // Kind 6 came first and keeps that place, although its second record (1 + 3 = 4) follows kind
    // 0.
    QTest::newRow("kinds in the order they first finished") << QList<SyncActivity> { record(6, 1),
        record(0, 2), record(6, 3), record(2, 1) } << "6:4/0/0 0:2/0/0 2:1/0/0";
    QTest::newRow("kinds not shown are left out")
        << QList<SyncActivity> { record(1, 1), record(3, 1), record(0, 1), record(7, 1) } << "0:1/0/0";
}

void tst_ActivityDigest::digests()
{
    QFETCH(QList<SyncActivity>, finished);
    QFETCH(QString, told);
    QCOMPARE(describe(activityDigest(finished)), told);
}

QTEST_GUILESS_MAIN(tst_ActivityDigest)
#include "tst_activitydigest.moc"
