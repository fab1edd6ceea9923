/*
 * Feeds a MountpointScanBook short sequences of scan events and checks what it then says about a
 * folder. Two answers matter: isScanning, which follows markScanning and ended, and takeSettled,
 * which hands out the folders whose latest begun scan has ended. The caller's predicate decides
 * which settled folders may leave the book, and those that leave are not handed out again.
 */
#include "folders/mountpointscanbook.h"

#include <QtTest>

class tst_MountpointScanBook : public QObject
{
    Q_OBJECT

private slots:
    void settledScans_data();
    void settledScans();
    void eachEndingIsGivenOnce();
};

void tst_MountpointScanBook::settledScans_data()
{
    // Events on folder 1: b begun, s begun and marked scanning, e ended.
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<bool>("scanning");

    QTest::newRow("never scanned") << QString() << false << false;
    QTest::newRow("scanning") << QStringLiteral("s") << false << true;
    QTest::newRow("ended") << QStringLiteral("se") << true << false;
    // Begins are not counted: one end settles the folder however many begins came before it.
    QTest::newRow("two begun, one end") << QStringLiteral("sse") << true << false;
    QTest::newRow("begun again after its end") << QStringLiteral("seb") << false << false;
    QTest::newRow("scanning again after its end") << QStringLiteral("ses") << false << true;
    QTest::newRow("ended again") << QStringLiteral("sese") << true << false;
    QTest::newRow("begun while deleted, ended") << QStringLiteral("be") << true << false;
}

void tst_MountpointScanBook::settledScans()
{
    QFETCH(QString, events);
    QFETCH(bool, settled);
    QFETCH(bool, scanning);

    MountpointScanBook book;
    for (const QChar event : events) {
        // An s passes this test and the next one, so it stands for begun followed by markScanning.
        // A b stops after begun, which is why "seb" is neither settled nor scanning.
        if (event == QLatin1Char('b') || event == QLatin1Char('s'))
            book.begun(1);
        if (event == QLatin1Char('s'))
            book.markScanning(1);
        if (event == QLatin1Char('e'))
            book.ended(1);
    }
    QCOMPARE(book.isScanning(1), scanning);
    QCOMPARE(book.takeSettled([](int) { return true; }), settled ? QList<int>({ 1 }) : QList<int>());
}

void tst_MountpointScanBook::eachEndingIsGivenOnce()
{
    MountpointScanBook book;
    for (int id : { 1, 2 }) {
        book.begun(id);
        book.markScanning(id);
        book.ended(id);
    }
    // A folder not kept yet waits for its turn.
    QCOMPARE(book.takeSettled([](int id) { return id == 1; }), QList<int>({ 1 }));
    // Folder 2 was refused by the predicate above and is still in the book, while folder 1 was
    // taken and does not come back.
    QCOMPARE(book.takeSettled([](int) { return true; }), QList<int>({ 2 }));
    QVERIFY(book.takeSettled([](int) { return true; }).isEmpty());

    book.begun(1);
    book.markScanning(1);
    book.clearScanning();
    QVERIFY(!book.isScanning(1));
}

QTEST_GUILESS_MAIN(tst_MountpointScanBook)
#include "tst_mountpointscanbook.moc"
