#pragma once

#include <QUuid>

// Time-based (version 1) uuids as the push service makes them: the current
// time in 100 ns steps since 1582-10-15, strictly increasing within the
// process, with a random clock sequence and node.
class FakeUuid
{
public:
    static QUuid next();
    // One for the given time in milliseconds since 1970 (not increasing).
    static QUuid at(qint64 msSinceEpoch);
};
