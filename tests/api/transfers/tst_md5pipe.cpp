/*
 * Checks that Md5Pipe, fed a stream in pieces, ends with the same hex digest as one
 * QCryptographicHash call over the joined bytes. The _data slots supply piece sizes around 1 MiB
 * and totals of many MiB; the matching tests build seeded bytes, pass them to addData() and read
 * hex() at the end. The second pair checks that reset() drops whatever went in before it.
 */
#include "md5pipe.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

using Hftp::Md5Pipe;

class TestMd5Pipe : public QObject
{
    Q_OBJECT

private slots:
    void digestOfPieces_data();
    void digestOfPieces();
    void resetStartsOver_data();
    void resetStartsOver();
};

namespace {

// The same size and seed give the same bytes, so a failing row can be repeated exactly.
QByteArray bytes(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = char(generator.generate());
    return data;
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

} // namespace

void TestMd5Pipe::digestOfPieces_data()
{
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("nothing") << QList<int> {};
    QTest::newRow("one small piece") << QList<int> { 4096 };
    QTest::newRow("exactly the part hashed at once") << QList<int> { 1 << 20 };
    QTest::newRow("one byte past it") << QList<int> { 1 << 20, 1 };
    QTest::newRow("small pieces across it") << QList<int> { 700000, 700000, 700000, 5 };
    QTest::newRow("one piece larger than it") << QList<int> { 3 << 20 };
    // Past what the queue holds: the feeder waits for room several times.
    QList<int> many;
    // The pieces grow from 256 KiB by one byte at a time, about 24 MiB in total, so the 1 MiB
    // marks fall inside pieces.
    for (int i = 0; i < 96; ++i)
        many << (256 << 10) + i;
    QTest::newRow("more than the queue holds") << many;
}

// Whatever thread a piece is hashed on, the digest is that of the whole stream in order.
void TestMd5Pipe::digestOfPieces()
{
    QFETCH(QList<int>, pieces);
    Md5Pipe pipe;
    QByteArray all;
    // A new seed for each piece makes equal-sized pieces differ, so hashing them in the wrong
    // order would change the digest.
    quint32 seed = 1;
    for (const int size : pieces) {
        const QByteArray piece = bytes(size, seed++);
        pipe.addData(piece);
        all += piece;
    }
    QCOMPARE(pipe.hex(), md5(all));
}

void TestMd5Pipe::resetStartsOver_data()
{
    QTest::addColumn<int>("before");
    QTest::newRow("after a small stream") << 4096;
    QTest::newRow("after a stream on the helper thread") << (2 << 20);
    QTest::newRow("after more than the queue holds") << (20 << 20);
}

void TestMd5Pipe::resetStartsOver()
{
    QFETCH(int, before);
    Md5Pipe pipe;
    pipe.addData(bytes(before, 7));
    pipe.reset();
    const QByteArray after = bytes(1 << 20, 8) + bytes(100, 9);
    pipe.addData(after.left(1 << 20));
    pipe.addData(after.mid(1 << 20));
    QCOMPARE(pipe.hex(), md5(after));
}

QTEST_GUILESS_MAIN(TestMd5Pipe)
#include "tst_md5pipe.moc"
