/*
 * Checks the tray message built from the result of an ended restore job. Each table row gives the
 * counts of restored and failed files, the aborted flag and the expected texts; the test function
 * fills a RestoreJobResult from them, passes it to restoreResultNotice() and compares title,
 * message, kind and the two extra texts. No client or service takes part.
 */
#include "restore/restoreresultnotice.h"

#include <QTest>

// The tray message of an ended restore: failures are always told, with why.
class TestRestoreResultNotice : public QObject
{
    Q_OBJECT

private slots:
    void tellsHowTheJobEnded_data();
    void tellsHowTheJobEnded();
};

void TestRestoreResultNotice::tellsHowTheJobEnded_data()
{
    QTest::addColumn<Count>("restored");
    QTest::addColumn<Count>("failed");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("alwaysShown");
    // Count takes files first, then bytes: Count(2, 10) is told as 2 files 10 Bytes.
    QTest::newRow("done") << Count(2, 10) << Count() << false << "Download completed!"
                          << "2 files 10 Bytes was downloaded" << false;
    QTest::newRow("partly failed")
        << Count(1, 4) << Count(1, 6) << false << "Download completed!"
        << "1 files 4 Bytes was downloaded, but there were errors. 1 files 6 Bytes errors" << true;
    QTest::newRow("failed") << Count() << Count(2, 10) << false << "Restore failed"
                            << "Could not restore 2 files to /home/u/Restored: Server error 500" << true;
    // The 1 comes from the restored count and the 2 from the total the test function sets for
    // every row.
    QTest::newRow("aborted") << Count(1, 4) << Count() << true << "Restore aborted"
                             << "Aborted: 1 of 2 files restored to /home/u/Restored" << false;
}

void TestRestoreResultNotice::tellsHowTheJobEnded()
{
    QFETCH(Count, restored);
    QFETCH(Count, failed);
    QFETCH(bool, aborted);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, alwaysShown);
    RestoreJobResult result;
    result.restored = restored;
    result.failed = failed;
    result.total = Count(2, 10);
    result.reason = failed.count ? QStringLiteral("Server error 500") : QString();
    result.folder = QStringLiteral("/home/u/Restored");
    result.aborted = aborted;
    const Harvo::TrayMessage notice = restoreResultNotice(result);
    QCOMPARE(notice.title, title);
    QCOMPARE(notice.message, message);
    // Compared both ways: rows with failed files must give a Notice, and the others must give some
    // other kind.
    QCOMPARE(notice.kind == Harvo::TrayMessage::Notice, alwaysShown);
    QCOMPARE(notice.thirdText, result.folder);
    QCOMPARE(notice.fourthText, result.reason);
}

QTEST_GUILESS_MAIN(TestRestoreResultNotice)
#include "tst_restoreresultnotice.moc"
