/*
 * Scales milliseconds to 100 ns steps, shifts them to the uuid epoch and packs the result; next()
 * also remembers its last stamp under a mutex.
 */
#include "fakeuuid.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace {

constexpr quint64 GregorianOffset = 0x01B21DD213814000ULL;

QUuid fromTimestamp(quint64 stamp)
{
    QRandomGenerator *random = QRandomGenerator::global();
    // Fourteen random bits under the variant bits 10, so 0x3FFF becomes 0xBFFF.
    const quint16 sequence = quint16((random->generate() & 0x3FFF) | 0x8000);
    uchar node[6];
    for (uchar &byte : node)
        byte = uchar(random->generate());
    node[0] |= 0x01; // not a real interface address
    return QUuid(uint(stamp & 0xFFFFFFFFULL), ushort((stamp >> 32) & 0xFFFF),
        ushort(((stamp >> 48) & 0x0FFF) | 0x1000), uchar(sequence >> 8), uchar(sequence & 0xFF), node[0],
        node[1], node[2], node[3], node[4], node[5]);
}

} // namespace

QUuid FakeUuid::next()
{
    static QMutex mutex;
    static quint64 last = 0;
    QMutexLocker lock(&mutex);
    quint64 stamp = quint64(QDateTime::currentMSecsSinceEpoch()) * 10000ULL + GregorianOffset;
    // Calls within one millisecond, or after the clock steps back, get last + 1, one 100 ns step
    // on.
    if (stamp <= last)
        stamp = last + 1;
    last = stamp;
    return fromTimestamp(stamp);
}

QUuid FakeUuid::at(qint64 msSinceEpoch)
{
    return fromTimestamp(quint64(msSinceEpoch) * 10000ULL + GregorianOffset);
}
