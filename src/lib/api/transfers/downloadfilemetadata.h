#pragma once

#include "filemetadata.h"
#include "serverpath.h"

#include <QMetaType>
#include <QString>

namespace Hftp {

// One file for the API worker's download slot, handed unchanged to the download task.
struct DownloadFileMetadata
{
    // The service path to read; empty means the file's path under target.
    QString remotePath;
    FileMetaData file;
    // DownloadTask::Option flags.
    int options = 0;
    ServerPath target;
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::DownloadFileMetadata)
