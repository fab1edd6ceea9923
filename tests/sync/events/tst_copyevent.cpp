/*
 * Copies files inside a temporary sync folder and checks that a target appears when its bytes
 * match the wanted size and checksum, and that nothing is left behind otherwise. The helper
 * wanted() describes the desired content, while the source on disk is written separately, so a
 * case can make the two disagree. The cases start the event and wait for one eventCompleted,
 * except the abort case, which expects no signal. Checks for the temporary file guard against
 * half-finished copies staying in the folder.
 */
#include "../support/synctestcontext.h"
#include "copy/hcopyevent.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using synctest::content;
using synctest::SyncTestContext;

namespace {

// Size and checksum come from data and not from the source file. The modification time is a fixed
// moment in the past, so a copied timestamp can be told from the time of writing, and the origin
// is the text that describe() appends.
SyncManagerMessage::SyncFile wanted(const QByteArray &data, const QString &target)
{
    SyncManagerMessage::SyncFile file;
    file.size = data.size();
    file.checksum = SyncTestContext::md5(data);
    file.modified = 1500000000;
    file.localPath = target;
    file.origin = QStringLiteral("anna @ PC1");
    return file;
}

} // namespace

class TestCopyEvent : public QObject
{
    Q_OBJECT

private slots:
    void copiesTheWantedContentIntoPlace();
    void refusesBytesThatAreNotTheWantedContent_data();
    void refusesBytesThatAreNotTheWantedContent();
    void copiesUnderNamesAsLongAsTheFolderTakes_data();
    void copiesUnderNamesAsLongAsTheFolderTakes();
    void neverReplacesAnExistingTarget();
    void failsWhenTheSourceIsGone();
    void abortWaitsForTheCopyAndCompletesNothing();
};

void TestCopyEvent::copiesTheWantedContentIntoPlace()
{
    SyncTestContext sync;
    const QByteArray data = content(150000);
    const QString source = sync.write(QStringLiteral("a/source.bin"), data);
    const QString target = sync.local(QStringLiteral("b/target.bin"));
    // The target's parent exists before the event runs, so this case says nothing about a missing
    // folder.
    QDir().mkpath(sync.local(QStringLiteral("b")));
    HSync::HCopyEvent event(wanted(data, target), source, target);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.stillNeeded());
    QVERIFY(event.coversPath(target));
    // Paths are compared with their letter case here, so the upper-cased target counts as a
    // different file.
    QVERIFY(!event.coversPath(target.toUpper()));
    QCOMPARE(event.describe(), QStringLiteral("Copy %1 >> %2 --- anna @ PC1").arg(source, target));
    QVERIFY(event.start());
    QVERIFY(!event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QVERIFY(event.succeeded());
    QCOMPARE(QFileInfo(target).size(), qint64(data.size()));
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), data);
    // The target carries the time from the wanted file, not that of the source, which was written
    // moments ago.
    QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), qint64(1500000000));
    QVERIFY(!QFile::exists(target + QStringLiteral(".harvoboxdownload")));
    QCOMPARE(event.syncFile().checksum, SyncTestContext::md5(data));
}

void TestCopyEvent::refusesBytesThatAreNotTheWantedContent_data()
{
    QTest::addColumn<bool>("sizeDiffers");
    QTest::newRow("same size, other bytes") << false;
    QTest::newRow("other size") << true;
}

void TestCopyEvent::refusesBytesThatAreNotTheWantedContent()
{
    QFETCH(bool, sizeDiffers);
    SyncTestContext sync;
    const QByteArray expected = content(70000);
    // Both variants must fail for different reasons: 70001 bytes differ from the wanted 70000 in
    // size, while content(70000, 5) has the right size and is given away by its checksum alone.
    const QByteArray actual = sizeDiffers ? content(70001) : content(70000, 5);
    const QString source = sync.write(QStringLiteral("source.bin"), actual);
    const QString target = sync.local(QStringLiteral("target.bin"));
    HSync::HCopyEvent event(wanted(expected, target), source, target);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QVERIFY(!event.succeeded());
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(target + QStringLiteral(".harvoboxdownload")));
}

// The temporary name must fit too: a name with room for no suffix still
// copies, and leaves nothing behind but the target.
void TestCopyEvent::copiesUnderNamesAsLongAsTheFolderTakes_data()
{
    QTest::addColumn<QString>("name");
    // The suffix .harvoboxdownload takes 17 bytes, so 250 + 17 = 267 exceeds the 255 bytes that
    // common file systems allow for a name. Appending it blindly would make the copy fail although
    // the target name itself fits.
    QTest::newRow("250 bytes") << QString(250, QLatin1Char('n'));
    QTest::newRow("255 bytes") << QString(255, QLatin1Char('n'));
    // The letter takes two bytes in UTF-8, so 127 characters make 254 bytes. Counted in
    // characters, 127 + 17 = 144 would seem to fit; counted in bytes, 254 + 17 = 271 does not.
    QTest::newRow("254 bytes of two-byte letters") << QString(127, QChar(0xe9));
}

void TestCopyEvent::copiesUnderNamesAsLongAsTheFolderTakes()
{
    QFETCH(QString, name);
    SyncTestContext sync;
    const QByteArray data = content(70000);
    const QString source = sync.write(QStringLiteral("a/source.bin"), data);
    QDir().mkpath(sync.local(QStringLiteral("b")));
    const QString target = sync.local(QStringLiteral("b/") + name);
    HSync::HCopyEvent event(wanted(data, target), source, target);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QVERIFY(event.succeeded());
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), data);
    // The listing includes hidden files, so a leftover temporary file shows up whatever name it
    // was given.
    QCOMPARE(
        QDir(sync.local(QStringLiteral("b"))).entryList(QDir::Files | QDir::Hidden), QStringList { name });
}

void TestCopyEvent::neverReplacesAnExistingTarget()
{
    SyncTestContext sync;
    const QByteArray data = content(1000);
    const QString source = sync.write(QStringLiteral("source.bin"), data);
    const QString target = sync.write(QStringLiteral("target.bin"), "the user's own file");
    HSync::HCopyEvent event(wanted(data, target), source, target);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    // An existing target makes the event fail, and the checks below make sure that its bytes
    // survive.
    QVERIFY(!event.succeeded());
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the user's own file"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".harvoboxdownload")));
}

void TestCopyEvent::failsWhenTheSourceIsGone()
{
    SyncTestContext sync;
    const QByteArray data = content(1000);
    const QString source = sync.write(QStringLiteral("source.bin"), data);
    const QString target = sync.local(QStringLiteral("target.bin"));
    HSync::HCopyEvent event(wanted(data, target), source, target);
    // The source goes away after the event was built, so the event has to look at the disk again
    // and not rely on what it saw at construction.
    QVERIFY(QFile::remove(source));
    QVERIFY(!event.stillNeeded());
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    // Started even though stillNeeded is false: the event must cope by itself and end with a
    // failed completion.
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QVERIFY(!event.succeeded());
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(target + QStringLiteral(".harvoboxdownload")));
    QCOMPARE(event.sourcePath(), source);
}

void TestCopyEvent::abortWaitsForTheCopyAndCompletesNothing()
{
    SyncTestContext sync;
    const QByteArray data = content(20 * 1024 * 1024);
    const QString source = sync.write(QStringLiteral("large.bin"), data);
    const QString target = sync.local(QStringLiteral("copy.bin"));
    HSync::HCopyEvent event(wanted(data, target), source, target);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    // True means that no completion will follow. With 20 MiB to copy, the work may well be under
    // way when the abort is called, and the call blocks until it has ended.
    QVERIFY(event.abortEvent());
    // The copy was not interrupted: it ended before the abort returned.
    QVERIFY(QFile::exists(target));
    QCOMPARE(QFileInfo(target).size(), qint64(data.size()));
    // A completion already queued would arrive only once the loop turns, so counting straight
    // after the abort would prove nothing.
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(completed.count(), 0);
    // The file is complete on disk, yet an aborted event does not count as succeeded.
    QVERIFY(!event.succeeded());
}

QTEST_GUILESS_MAIN(TestCopyEvent)
#include "tst_copyevent.moc"
