/*
 * Builds a database, a disk folder and a service listing that agree, lets the data row's function
 * change them, and checks what the local confirmation concludes. Its answer is read through
 * succeeded(): true where disk and rows match, false where they differ. The number of rows must be
 * the same before and after, so the event may judge but not add or drop rows.
 */
#include "threeway.h"

#include "confirm/hconfirmlocalstateevent.h"
#include "filters/hpathblacklist.h"

#include <QtTest>
#include <functional>

using synctest::ThreeWay;

class TestConfirmLocalStateEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void verdict_data();
    void verdict();

private:
    synctest::SyncService m_service;
};

void TestConfirmLocalStateEvent::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestConfirmLocalStateEvent::cleanupTestCase()
{
    m_service.stop();
}

using Setup = std::function<void(ThreeWay &)>;
// QTest keeps column values in QVariant, which needs the alias declared as a metatype before
// addColumn and QFETCH use it.
Q_DECLARE_METATYPE(Setup)

void TestConfirmLocalStateEvent::verdict_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("agrees");
    QTest::newRow("agree") << Setup([](ThreeWay &) {}) << true;
    QTest::newRow("touched file") << Setup([](ThreeWay &t) {
        QFile file(t.sync.local(QStringLiteral("a/one.txt")));
        file.open(QIODevice::ReadWrite);
        // ReadWrite does not truncate, so the bytes stay as synced and the time alone makes the
        // verdict false.
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1400000000), QFileDevice::FileModificationTime);
    }) << false;
    QTest::newRow("case-only rename") << Setup([](ThreeWay &t) {
        QFile::rename(t.sync.local(QStringLiteral("a/one.txt")), t.sync.local(QStringLiteral("a/ONE.txt")));
    }) << false;
    QTest::newRow("new folder") << Setup([](ThreeWay &t) {
        QDir().mkpath(t.sync.local(QStringLiteral("b")));
    }) << false;
    QTest::newRow("blacklisted file")
        << Setup([](ThreeWay &t) { t.sync.write(QStringLiteral("a/partial.harvoboxdownload"), "x"); })
        << true;
    // Left out on both sides, as the full confirmation leaves them.
    QTest::newRow("older run's rows of refused names") << Setup([](ThreeWay &t) {
        t.synced(QStringLiteral("a/x.tmp"), "temp");
        t.synced(QStringLiteral("tmpdir.tmp/inner.txt"), "inner");
        t.synced(QStringLiteral("Thumbs.db"), "thumbs");
        // One refused name now has a row but no file, the other two have both; neither form may
        // count as a difference.
        QFile::remove(t.sync.local(QStringLiteral("Thumbs.db")));
    }) << true;
    QTest::newRow("files in a refused folder, only on disk") << Setup([](ThreeWay &t) {
        t.sync.write(QStringLiteral("build.tmp/out.o"), "o");
        t.sync.write(QStringLiteral("con/a.txt"), "a");
    }) << true;
    QTest::newRow("row being uploaded") << Setup([](ThreeWay &t) {
        HSyncFile row = t.sync.database->getFileByLocalPath(t.sync.local(QStringLiteral("a/one.txt")));
        // Disk and names still match here; the row's state alone must spoil the agreement.
        row.setState(UploadingFileState);
        t.sync.database->updateFile(row);
    }) << false;
    QTest::newRow("root gone") << Setup([](ThreeWay &t) { QDir(t.sync.root()).removeRecursively(); })
                               << false;
}

void TestConfirmLocalStateEvent::verdict()
{
    QFETCH(Setup, setup);
    QFETCH(bool, agrees);
    ThreeWay t(m_service);
    t.synced(QStringLiteral("a/one.txt"), "1");
    t.synced(QStringLiteral("a/two.txt"), "2");
    setup(t);
    // Counted after setup, since some setups add rows of their own.
    const int rows = t.sync.database->getAllFiles().size();

    HSync::HConfirmLocalStateEvent event(synctest::timeUuid(1700000000000));
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    // A second start while the first is still running must be turned down.
    QVERIFY(!event.start());
    QVERIFY(completed.wait(20000));
    QCOMPARE(event.succeeded(), agrees);
    QCOMPARE(t.sync.database->getAllFiles().size(), rows);
}

QTEST_GUILESS_MAIN(TestConfirmLocalStateEvent)
#include "tst_confirmlocalstateevent.moc"
