/*
 * Tests QuietGate, which keeps back a file until it has stood still for its quiet time. hold()
 * answers true when the file may pass at once; otherwise the gate keeps it, and later calls of
 * poll() end the hold with settled or, after too long, restless. The tests hand in two clocks:
 * m_now for the time that passes while a file is held, and a fixed wall clock to set against the
 * file's modification time. All but the last call poll() themselves, so each limit can be checked
 * to the millisecond.
 */
#include "pipeline/quietgate.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using HSync::QuietGate;

namespace {

bool append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The file is closed on return, which flushes the bytes, so the gate sees the new size at its
    // next look.
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

bool setModifiedMs(const QString &path, qint64 ms)
{
    QFile file(path);
    // Setting the time needs an open file. ReadWrite does not truncate, so the content and size
    // stay as they are.
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromMSecsSinceEpoch(ms), QFileDevice::FileModificationTime);
}

} // namespace

class tst_QuietGate : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void passesAtOnce_data();
    void passesAtOnce();
    void settlesOnceItStandsStill();
    void countsFromItsLastWrite();
    void aFileWrittenForEverIsLetGoAsRestless();
    void aFileThatVanishesWhileHeldSettles();
    void theTimerLooksByItself();

private:
    // The default of a minute lies far beyond the times used here, so only a test that passes a
    // smaller limit can see restless.
    QuietGate::Timing timing(int maxHoldMs = 60000) const
    {
        QuietGate::Timing t;
        t.quietMs = 1000;
        t.pollMs = 3600000; // the tests look themselves
        t.maxHoldMs = maxHoldMs;
        return t;
    }

    QTemporaryDir m_dir;
    QString m_path;
    qint64 m_now = 0; // the gate's monotonic clock
};

void tst_QuietGate::init()
{
    m_now = 0;
    // The folder is shared by all tests, so the name carries the test function. Data rows of one
    // function share a name, which is why the leftover is removed first.
    m_path = m_dir.filePath(QStringLiteral("rec-%1.bin").arg(QTest::currentTestFunction()));
    QFile::remove(m_path);
    QVERIFY(append(m_path, "first"));
}

void tst_QuietGate::passesAtOnce_data()
{
    QTest::addColumn<qint64>("modifiedAgoMs"); // before the wall clock's now
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("passes");
    QTest::newRow("last written long ago") << qint64(5000) << true << true;
    // The limit is inclusive: a file that is exactly 1000 ms old has been quiet long enough.
    QTest::newRow("exactly its quiet time ago") << qint64(1000) << true << true;
    QTest::newRow("just written") << qint64(10) << true << false;
    // A time ahead of the clock says nothing of how long it stood still.
    QTest::newRow("written in the future") << qint64(-60000) << true << false;
    // A missing file passes, as there is nothing to wait for.
    QTest::newRow("gone") << qint64(0) << false << true;
}

void tst_QuietGate::passesAtOnce()
{
    QFETCH(qint64, modifiedAgoMs);
    QFETCH(bool, exists);
    QFETCH(bool, passes);
    // A fixed time makes the ages exact, however slowly the test runs.
    const qint64 wall = 1700000000000;
    QVERIFY(setModifiedMs(m_path, wall - modifiedAgoMs));
    if (!exists)
        QVERIFY(QFile::remove(m_path));
    QuietGate gate(
        timing(), [this] { return m_now; }, [wall] { return wall; });
    QCOMPARE(gate.hold(m_path), passes);
    // The answer of hold() and the gate's own list must agree: a file that passes is not kept.
    QCOMPARE(gate.holds(m_path), !passes);
}

void tst_QuietGate::settlesOnceItStandsStill()
{
    // The real time is used because append() below stamps the file with the system's clock.
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(setModifiedMs(m_path, wall));
    QuietGate gate(
        timing(), [this] { return m_now; }, [wall] { return wall; });
    QSignalSpy settled(&gate, &QuietGate::settled);
    QSignalSpy restless(&gate, &QuietGate::restless);
    QVERIFY(!gate.hold(m_path));
    // Each change restarts its quiet time, whether the size moved or only the time.
    m_now = 900;
    QVERIFY(append(m_path, "more"));
    gate.poll();
    m_now = 1800;
    QVERIFY(setModifiedMs(m_path, wall + 5));
    gate.poll();
    // The last change was seen at 1800, so with 1000 ms of quiet the file is still held at 2799
    // and settles at 2800.
    m_now = 2799;
    gate.poll();
    QCOMPARE(settled.count(), 0);
    QVERIFY(gate.holds(m_path));
    m_now = 2800;
    gate.poll();
    QCOMPARE(settled.count(), 1);
    QCOMPARE(settled.first().first().toString(), m_path);
    QVERIFY(!gate.holds(m_path));
    QCOMPARE(restless.count(), 0);
    // A longer quiet time of its own, for a file that changed under its upload.
    QVERIFY(!gate.hold(m_path, 4000));
    m_now = 2800 + 3999;
    gate.poll();
    QCOMPARE(settled.count(), 1);
    m_now = 2800 + 4000;
    gate.poll();
    QCOMPARE(settled.count(), 2);
}

void tst_QuietGate::countsFromItsLastWrite()
{
    // Written 600 ms before it is held: 400 ms more make its quiet time.
    const qint64 wall = 1700000000000;
    QVERIFY(setModifiedMs(m_path, wall - 600));
    QuietGate gate(
        timing(), [this] { return m_now; }, [wall] { return wall; });
    QSignalSpy settled(&gate, &QuietGate::settled);
    QVERIFY(!gate.hold(m_path));
    m_now = 399;
    gate.poll();
    QCOMPARE(settled.count(), 0);
    m_now = 400;
    gate.poll();
    QCOMPARE(settled.count(), 1);
}

void tst_QuietGate::aFileWrittenForEverIsLetGoAsRestless()
{
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(setModifiedMs(m_path, wall));
    // With a limit of 3000 ms the file is written every 500 ms, so its quiet time of 1000 ms is
    // never reached.
    QuietGate gate(
        timing(3000), [this] { return m_now; }, [wall] { return wall; });
    QSignalSpy settled(&gate, &QuietGate::settled);
    QSignalSpy restless(&gate, &QuietGate::restless);
    QVERIFY(!gate.hold(m_path));
    for (int step = 1; step <= 5; ++step) {
        m_now = step * 500;
        QVERIFY(append(m_path, "x"));
        gate.poll();
    }
    QCOMPARE(restless.count(), 0);
    m_now = 3000;
    // Another write at the very limit does not buy more time. The hold ends as restless without
    // settled, and the gate no longer keeps the file.
    QVERIFY(append(m_path, "x"));
    gate.poll();
    QCOMPARE(restless.count(), 1);
    QCOMPARE(settled.count(), 0);
    QCOMPARE(gate.held(), 0);
}

void tst_QuietGate::aFileThatVanishesWhileHeldSettles()
{
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(setModifiedMs(m_path, wall));
    QuietGate gate(
        timing(), [this] { return m_now; }, [wall] { return wall; });
    QSignalSpy settled(&gate, &QuietGate::settled);
    QVERIFY(!gate.hold(m_path));
    QVERIFY(QFile::remove(m_path));
    // The clock has not moved since the hold: a file that is gone settles at the next look,
    // without its quiet time.
    gate.poll();
    QCOMPARE(settled.count(), 1);
}

void tst_QuietGate::theTimerLooksByItself()
{
    // On the real clocks: a file just written settles once it stood still.
    QuietGate::Timing t;
    t.quietMs = 300;
    t.pollMs = 20;
    // Empty functions make the gate use its own clocks, and the short poll period lets its timer
    // do the looking.
    QuietGate gate(t, {}, {});
    QSignalSpy settled(&gate, &QuietGate::settled);
    // Ahead of the clock: held however slowly this line is reached.
    QVERIFY(setModifiedMs(m_path, QDateTime::currentMSecsSinceEpoch() + 3600000));
    QElapsedTimer since;
    // Started before hold(), so the measured time cannot come out shorter than the wait itself.
    since.start();
    QVERIFY(!gate.hold(m_path));
    // The wait runs the event loop, which the timer needs to fire. The wide limit allows for a
    // slow machine, while the check below makes sure it did not settle too early.
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, 10000);
    QVERIFY(since.elapsed() >= 300);
}

QTEST_GUILESS_MAIN(tst_QuietGate)
#include "tst_quietgate.moc"
