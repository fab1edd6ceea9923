/*
 * Fills in a request's metadata for the download queue and leaves its task null until one is
 * attached.
 */
#include "worker/downloadrequest.h"

#include "downloadtask.h"

DownloadRequest::DownloadRequest() = default;

// Defined here, where DownloadTask is a complete type, because the unique_ptr that holds the task
// must be able to delete it.
DownloadRequest::~DownloadRequest() = default;

std::unique_ptr<DownloadRequest> DownloadRequest::create(qint32 queue, qint32 callerid,
    const QString &remotePath, quint32 created, quint32 modified, const QString &localPath, qint64 size,
    const QString &checksum, qint32 id, qint32 revision, qint32 flags)
{
    auto request = std::make_unique<DownloadRequest>();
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
