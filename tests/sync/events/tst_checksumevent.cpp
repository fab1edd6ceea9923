/*
 * Checks a checksum event against real files, comparing its outcome with an MD5 computed
 * separately over the same bytes. The cases attach a QSignalSpy to eventCompleted before calling
 * start, then spin the event loop until the completion arrives and read succeeded, checksum and
 * sizeChanged. Two cases queue a zero-delay timer before start, so that the file grows or the
 * event is aborted while blocks are still being read.
 */
#include "../support/synctestcontext.h"
#include "checksum/hchecksumevent.h"

#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using synctest::content;
using synctest::SyncTestContext;

class TestChecksumEvent : public QObject
{
    Q_OBJECT

private slots:
    void comparesSizeAndChecksum_data();
    void comparesSizeAndChecksum();
    void reportsAFileThatGrewWhileRead();
    void stopsBetweenBlocksOnAbort();
    void failsOnAFileThatCannotBeOpened();
};

void TestChecksumEvent::comparesSizeAndChecksum_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("ok");
    const QByteArray big = content(200000);
    // A file of zero bytes has a digest too, so it must succeed; the test also compares the
    // event's checksum with md5(content(0)).
    QTest::newRow("empty file") << 0 << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e") << true;
    QTest::newRow("several blocks") << 200000 << SyncTestContext::md5(big) << true;
    // Just the expectation is upper-cased, so the event has to compare digests without regard to
    // letter case.
    QTest::newRow("upper-case expectation") << 200000 << SyncTestContext::md5(big).toUpper() << true;
    QTest::newRow("other content") << 200000 << SyncTestContext::md5(content(10)) << false;
}

void TestChecksumEvent::comparesSizeAndChecksum()
{
    QFETCH(int, size);
    QFETCH(QString, expected);
    QFETCH(bool, ok);
    SyncTestContext sync;
    const QString path = sync.write(QStringLiteral("f.bin"), content(size));
    HSync::HChecksumEvent event(QFileInfo(path), expected);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.isValid());
    QVERIFY(event.coversPath(path));
    QVERIFY(event.start());
    // A second start while the first run is pending is turned down with false.
    QVERIFY(!event.start());
    // Always after start has returned.
    QCOMPARE(completed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 5000);
    QCOMPARE(event.succeeded(), ok);
    // The digest describes the bytes read, not the expectation: the "other content" row fails yet
    // still reports the MD5 of its 200000 bytes.
    QCOMPARE(event.checksum(), SyncTestContext::md5(content(size)));
    QVERIFY(!event.sizeChanged());
}

void TestChecksumEvent::reportsAFileThatGrewWhileRead()
{
    SyncTestContext sync;
    const QByteArray original = content(300000);
    const QString path = sync.write(QStringLiteral("growing.bin"), original);
    HSync::HChecksumEvent event(QFileInfo(path), SyncTestContext::md5(original));
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    // Runs in the event-loop pass after the first block.
    QTimer::singleShot(0, this, [path] {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // The file goes from 300000 to 400000 bytes during the run, which has to show up both as a
        // failure and as sizeChanged.
        file.write(content(100000));
    });
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 5000);
    QVERIFY(!event.succeeded());
    QVERIFY(event.sizeChanged());
}

void TestChecksumEvent::stopsBetweenBlocksOnAbort()
{
    SyncTestContext sync;
    const QByteArray data = content(1000000);
    const QString path = sync.write(QStringLiteral("big.bin"), data);
    HSync::HChecksumEvent event(QFileInfo(path), SyncTestContext::md5(data));
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    // False means the event did not stop at once: its completion still arrives, and the event has
    // to stay alive until then.
    QTimer::singleShot(0, this, [&event] { QVERIFY(!event.abortEvent()); });
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 5000);
    QVERIFY(!event.succeeded());
    // An aborted run leaves no digest, so a partial one cannot be mistaken for the file's
    // checksum.
    QVERIFY(event.checksum().isEmpty());
}

void TestChecksumEvent::failsOnAFileThatCannotBeOpened()
{
    SyncTestContext sync;
    const QString path = sync.local(QStringLiteral("missing.bin"));
    HSync::HChecksumEvent event(QFileInfo(path), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QVERIFY(!event.isValid());
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    // Although isValid is false, start returns true and the failure arrives through
    // eventCompleted, so a caller handles it like any other outcome.
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 5000);
    QVERIFY(!event.succeeded());
    QVERIFY(event.checksum().isEmpty());
}

QTEST_GUILESS_MAIN(TestChecksumEvent)
#include "tst_checksumevent.moc"
