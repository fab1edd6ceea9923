/*
 * Checks the pair of file count and byte count: its arithmetic at the limits, its log text and its
 * passage through queued signals. Addition and subtraction stop at the limits of the integer
 * types, and a difference does not go below zero bytes, though its file count may be negative.
 */
#include "count.h"
#include "sizeutils.h"

#include <QtTest>

#include <limits>

// Exists only to send a Count through a real signal in the meta-type test.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    void counted(Count count);
};

class tst_Count : public QObject
{
    Q_OBJECT

private slots:
    void arithmetic_data();
    void arithmetic();
    void logString();
    void metaType();
};

void tst_Count::arithmetic_data()
{
    QTest::addColumn<Count>("a");
    QTest::addColumn<Count>("b");
    QTest::addColumn<Count>("difference");
    QTest::addColumn<Count>("sum");

    const qint32 maxCount = std::numeric_limits<qint32>::max();
    const qint64 maxBytes = std::numeric_limits<qint64>::max();
    // 5 - 7 gives -2 files, but 100 - 300 bytes gives 0 rather than -200.
    QTest::newRow("more bytes taken away")
        << Count(5, 100) << Count(7, 300) << Count(-2, 0) << Count(12, 400);
    QTest::newRow("plain") << Count(7, 300) << Count(5, 100) << Count(2, 200) << Count(12, 400);
    QTest::newRow("zero") << Count() << Count() << Count() << Count();
    // Adding one to both maxima leaves them as they are instead of wrapping round to negative
    // numbers.
    QTest::newRow("saturates") << Count(maxCount, maxBytes) << Count(1, 1)
                               << Count(maxCount - 1, maxBytes - 1) << Count(maxCount, maxBytes);
    // The smallest file count minus one stays where it is, and -5 minus the largest byte count
    // ends at 0. In the sum, the negative operand is used as it is: maxBytes - 5.
    QTest::newRow("negative bytes") << Count(std::numeric_limits<qint32>::min(), -5) << Count(1, maxBytes)
                                    << Count(std::numeric_limits<qint32>::min(), 0)
                                    << Count(std::numeric_limits<qint32>::min() + 1, maxBytes - 5);
}

void tst_Count::arithmetic()
{
    QFETCH(Count, a);
    QFETCH(Count, b);
    QFETCH(Count, difference);
    QFETCH(Count, sum);
    QCOMPARE(a - b, difference);
    QCOMPARE(a + b, sum);
    // The compound operators must follow the same limits as the binary ones.
    Count c = a;
    c += b;
    QCOMPARE(c, sum);
    c = a;
    c -= b;
    QCOMPARE(c, difference);
}

void tst_Count::logString()
{
    // 1023 is the last value written in plain bytes; from there on the text comes from
    // formatBytes().
    QCOMPARE(Count(3, 1023).toLogString(), QStringLiteral("3 files 1023 Bytes"));
    QCOMPARE(Count(1, 1536).toLogString(), QStringLiteral("1 files %1").arg(formatBytes(1536)));
    QCOMPARE(Count(-1, -1).toLogString(), QStringLiteral("-1 files -1 Bytes"));
}

void tst_Count::metaType()
{
    // Must come before the lookup by name, which finds only types registered at run time.
    Count::registerMetaType();
    const int id = QMetaType::type("Count");
    QVERIFY(id != QMetaType::UnknownType);
    QCOMPARE(id, qMetaTypeId<Count>());
    // Queued arguments must be known to the meta-type system.
    Emitter emitter;
    Count received;
    connect(
        &emitter, &Emitter::counted, &emitter, [&received](Count c) { received = c; }, Qt::QueuedConnection);
    emit emitter.counted(Count(4, 4096));
    // The lambda runs from the event loop, so the value is not there right after the emit.
    QTRY_COMPARE(received, Count(4, 4096));
}

QTEST_GUILESS_MAIN(tst_Count)
#include "tst_count.moc"
