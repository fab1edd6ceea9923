#pragma once

#include "serverpath.h"

#include <QMetaType>
#include <QString>

class QNetworkRequest;

namespace Hftp {

// One local file as the service is told about it. Copied by value; the
// components that fill it own the meaning of queue, id and flags.
class FileMetaData
{
public:
    // sourcePath when set, else localPath: where content and existence are read.
    QString readPath() const;
    // The file's remote path under target's backup folder; the local path is
    // compared with the root in Unicode form C.
    QString remotePath(const ServerPath &target) const;
    // Adds HCreated, HModified, HMd5 and HSize.
    void applyHeaders(QNetworkRequest &request) const;

    quint32 created = 0; // seconds since 1970, UTC
    quint32 modified = 0; // seconds since 1970, UTC
    qint32 queue = 0;
    QString localPath; // "/" separators
    QString sourcePath;
    qint64 size = 0;
    QString checksum; // 32 lower-case hex digits, empty until computed
    qint32 id = 0;
    qint32 revision = 0;
    qint32 flags = 0;
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::FileMetaData)
