/*
 * Checks the running tally of files and bytes kept for each backup folder, including what is left
 * after a subtraction that goes too far.
 */
#include "scan/scancounts.h"

#include <QtTest>

using Counts = ScanCounts::Counts;

class tst_ScanCounts : public QObject
{
    Q_OBJECT

private slots:
    void arithmetic();
    void subtractionSaturates();
    void metaType();
};

// Asking for an unknown folder gives zeros and creates no entry. A reset folder also reads as
// zeros but is still contained, until remove drops it.
void tst_ScanCounts::arithmetic()
{
    ScanCounts counts;
    QCOMPARE(counts.counts(3), Counts());
    QVERIFY(!counts.contains(3));
    counts.addFile(3, 100);
    QCOMPARE(counts.counts(3), Counts({ 1, 100 }));
    // Totals add to what single files left: 1 file of 100 bytes plus 4 of 1000 make 5 and 1100.
    counts.addTotals(3, { 4, 1000 });
    counts.addTotals(5, { 2, 20 });
    QCOMPARE(counts.counts(3), Counts({ 5, 1100 }));
    counts.removeFile(3, 100);
    QCOMPARE(counts.counts(3), Counts({ 4, 1000 }));
    counts.reset(3);
    QVERIFY(counts.contains(3));
    QCOMPARE(counts.counts(3), Counts());
    counts.remove(3);
    QVERIFY(!counts.contains(3));
    QCOMPARE(counts.counts(5), Counts({ 2, 20 }));
    // Removing from a folder without counts creates nothing.
    counts.removeFile(9, 10);
    QVERIFY(!counts.contains(9));
}

void tst_ScanCounts::subtractionSaturates()
{
    ScanCounts counts;
    counts.reset(1);
    counts.removeFile(1, 500);
    QCOMPARE(counts.counts(1), Counts());
    counts.addTotals(1, { 3, 100 });
    // Files and bytes stop at zero separately: 3 files less 1 leave 2, while 100 bytes less 5000
    // leave 0.
    counts.removeTotals(1, { 1, 5000 });
    QCOMPARE(counts.counts(1), Counts({ 2, 0 }));
    counts.removeTotals(1, { 9, 0 });
    QCOMPARE(counts.counts(1), Counts());
}

void tst_ScanCounts::metaType()
{
    ScanCounts::registerMetaType();
    QVERIFY(QMetaType::type("ScanCounts::Counts") != QMetaType::UnknownType);
}

QTEST_APPLESS_MAIN(tst_ScanCounts)
#include "tst_scancounts.moc"
