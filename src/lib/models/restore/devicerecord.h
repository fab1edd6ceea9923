#pragma once

#include "hcmountpoint.h"

#include <QList>
#include <QString>

class ListingReader;

// One device element with its backup folders.
struct DeviceRecord
{
    QString name;
    QString type;
    QString sid;
    QString user;
    quint32 time = 0;
    QList<HCMountPoint> mountPoints;

    // Reads from the reader positioned on the device start element up to its end tag.
    static DeviceRecord read(ListingReader &reader);
};
