#include "folders/backupfinishtally.h"

#include <QtTest>

class tst_BackupFinishTally : public QObject
{
    Q_OBJECT

private slots:
    void onlyKeptFoldersCount();
    void completedCountsStartAgainNotBackedUpStays();
};

void tst_BackupFinishTally::onlyKeptFoldersCount()
{
    BackupFinishTally tally;
    tally.addCompleted(1, Count(2, 200));
    tally.addCompleted(1, Count(1, 50));
    tally.addCompleted(7, Count(5, 500)); // a folder deleted meanwhile
    tally.setNotBackedUp(1, 3);
    tally.setNotBackedUp(7, 4);

    const auto totals = tally.take([](int id) { return id == 1; });
    QCOMPARE(totals.completed, Count(3, 250));
    QCOMPARE(totals.notBackedUp, qint64(3));
}

void tst_BackupFinishTally::completedCountsStartAgainNotBackedUpStays()
{
    BackupFinishTally tally;
    const auto all = [](int) { return true; };
    tally.addCompleted(1, Count(2, 200));
    tally.setNotBackedUp(1, 3);
    tally.setNotBackedUp(2, 1);
    QCOMPARE(tally.take(all).completed, Count(2, 200));

    // The files the scans could not back up are still not on the service.
    auto totals = tally.take(all);
    QCOMPARE(totals.completed, Count());
    QCOMPARE(totals.notBackedUp, qint64(4));

    // A scan that finds none clears the folder's entry.
    tally.setNotBackedUp(1, 0);
    QCOMPARE(tally.take(all).notBackedUp, qint64(1));
}

QTEST_GUILESS_MAIN(tst_BackupFinishTally)
#include "tst_backupfinishtally.moc"
