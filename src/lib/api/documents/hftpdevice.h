#pragma once

#include "hftpmountpoint.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// A device of the account with its backup folders: <device> with name, type,
// sid, size, modified, user and "mountPoint" elements.
class Device
{
public:
    Device() = default;
    // Reads from the current token up to the end of the "device" element.
    explicit Device(QXmlStreamReader &reader);

    QString name;
    QString type;
    QString sid;
    qint64 size = 0;
    QDateTime modified;
    QString user;
    QList<Mountpoint> mountPoints;
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::Device)
