#pragma once

#include <QMetaType>
#include <QString>
#include <functional>

// What the restore browser hands to the restore jobs when the user downloads
// one revision of a file into a folder of their choice.
struct RevisionDownload
{
    QString remotePath; // the file's server path, "user/device/folder/.../name"
    QString name;
    qint64 revision = -1;
    QString md5;
    qint64 size = 0;
    qint64 modified = 0; // seconds since 1970, UTC
    QString targetFolder; // local folder the file is restored into
};

// Implemented by the restore job manager; the browser only builds the request.
class RevisionDownloadSink
{
public:
    // Called once, in the caller's thread, when the job was started (error
    // empty) or could not be.
    using Outcome = std::function<void(const QString &error)>;

    virtual ~RevisionDownloadSink() = default;
    virtual void downloadRevision(const RevisionDownload &request, Outcome outcome) = 0;
};

Q_DECLARE_METATYPE(RevisionDownload)
