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

    // A request as the queue takes it from any requester; id is the metadata's id.
    static DownloadRequest *create(qint32 queue, qint32 callerid, const QString &remotePath, quint32 created,
        quint32 modified, const QString &localPath, qint64 size, const QString &checksum, qint32 id,
        qint32 revision, qint32 flags)
    {
        auto *request = new DownloadRequest;
        request->queue = queue;
        request->callerid = callerid;
        request->remotePath = remotePath;
        request->meta.created = created;
        request->meta.modified = modified;
        request->meta.localPath = localPath;
        request->meta.size = size;
        request->meta.checksum = checksum;
        request->meta.id = id;
        request->meta.revision = revision;
        request->meta.flags = flags;
        return request;
    }

    QString describe() const
    {
        return QStringLiteral("id:%1 callerid:%2 localpath:").arg(meta.id).arg(callerid) + meta.localPath;
    }
};
