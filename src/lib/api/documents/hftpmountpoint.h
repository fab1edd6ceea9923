#pragma once

#include "hftpfile.h"
#include "hftpfolder.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// A backup folder on a service device: <mountPoint> with name, path, abspath,
// size, modified, device, user, its folders and files. Unlike files and
// folders it is deleted when it holds a "deleted" element.
class Mountpoint
{
public:
    Mountpoint() = default;
    // Reads from the current token up to the end of the "mountPoint" element.
    explicit Mountpoint(QXmlStreamReader &reader);

    QString name;
    bool deleted = false;
    QString path;
    QString abspath;
    qint64 size = 0;
    QDateTime modified;
    QString device;
    QString user;
    QList<Folder> folders;
    QList<File> files;
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::Mountpoint)
