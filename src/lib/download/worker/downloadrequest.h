#pragma once

#include "filemetadata.h"

#include <QString>

#include <memory>

namespace Hftp {
class DownloadTask;
}

// One accepted download inside the worker. While there its metadata's id is
// the row id in dl.db, the download id the worker's signals name it by.
struct DownloadRequest
{
    DownloadRequest();
    // Frees the task with the request, on the worker's thread where both end.
    ~DownloadRequest();
    DownloadRequest(const DownloadRequest &) = delete;
    DownloadRequest &operator=(const DownloadRequest &) = delete;

    qint32 queue = -2; // -1 sync, else the restore job
    qint32 callerid = -1;
    Hftp::FileMetaData meta;
    QString remotePath;
    std::unique_ptr<Hftp::DownloadTask> task;

    // A request as the queue takes it from any requester; id is the metadata's id.
    static std::unique_ptr<DownloadRequest> create(qint32 queue, qint32 callerid, const QString &remotePath,
        quint32 created, quint32 modified, const QString &localPath, qint64 size, const QString &checksum,
        qint32 id, qint32 revision, qint32 flags);

    QString describe() const
    {
        return QStringLiteral("id:%1 callerid:%2 localpath:").arg(meta.id).arg(callerid) + meta.localPath;
    }
};
