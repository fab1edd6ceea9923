#pragma once

#include "count.h"

#include <QMetaType>

// Progress of one download queue or restore job: what is done of its total.
struct CountPair
{
    Count done;
    Count total;

    bool operator==(const CountPair &other) const { return done == other.done && total == other.total; }
};

Q_DECLARE_METATYPE(CountPair)
