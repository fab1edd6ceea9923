#pragma once

#include "filemetadata.h"

#include <QString>

namespace Hftp {
class DownloadTask;
}

// One accepted download inside the worker. While there its metadata's id is
// the row id in dl.db, the download id the worker's signals name it by.
struct DownloadRequest
{
    qint32 queue = -2; // -1 sync, else the restore job
    qint32 callerid = -1;
    Hftp::FileMetaData meta;
    QString remotePath;
    Hftp::DownloadTask *task = nullptr; // owned

    QString describe() const
    {
        return QStringLiteral("id:%1 callerid:%2 localpath:").arg(meta.id).arg(callerid) + meta.localPath;
    }
};
