#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// A file of a restore job that was put next to an existing file of its name
// instead of over it: the name it was restored for and the one it got.
struct RestoredBeside
{
    QString wanted;
    QString placed;

    bool operator==(const RestoredBeside &other) const
    {
        return wanted == other.wanted && placed == other.placed;
    }
};

using RestoredBesideList = QList<RestoredBeside>;

Q_DECLARE_METATYPE(RestoredBeside)
Q_DECLARE_METATYPE(RestoredBesideList)
