#pragma once

#include "error.h"

#include <QObject>
#include <QString>

// The scan worker's hand-off to the uploader. The worker makes one on its own
// thread and calls it only there; the uploader side reports every upload it
// accepted exactly once through finished(), on the worker's thread.
struct ScanUploadRequest
{
    // Local root of the backup folder and the remote folder it maps to.
    QString localRoot;
    QString remoteRoot;
    // In normalization form C, as in the rows.
    QString path;
    int tag = -1; // the backup folder id
    int fileId = -1;
    int parentId = -1;
    // What the listing has just read of the file: the uploader takes it as
    // the record and checks it again only before it reads the file.
    qint64 size = 0;
    uint created = 0;
    uint modified = 0;
    // The path as on disk where its name is not in form C; empty otherwise.
    QString diskPath;
};

struct ScanUploadResult
{
    qint32 upload = -1;
    Error error;
    // What was uploaded: the content's MD5 (lower-case hex), size and times
    // (seconds since 1970; modified 0 when unknown). The path of the request is
    // in normalization form C; the file on disk may carry its name in form D.
    QString md5;
    qint64 size = 0;
    uint created = 0;
    uint modified = 0;
};

class ScanUploader : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The id of the started upload, or -1 when it could not be started.
    virtual qint32 start(const ScanUploadRequest &request) = 0;
    virtual void abort(qint32 upload) = 0;
    // Aborts every upload of a backup folder.
    virtual void abortTag(int tag) = 0;

signals:
    void finished(const ScanUploadResult &result);
};

Q_DECLARE_METATYPE(ScanUploadResult)
