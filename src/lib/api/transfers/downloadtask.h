#pragma once

#include "filemetadata.h"
#include "md5pipe.h"
#include "networkrequest.h"

#include <QCryptographicHash>
#include <QFile>
#include <functional>
#include <memory>

namespace Hftp {

// Fetches one revision of one file into its local path, hashing as it
// writes, resuming a partial file with a byte range, and checking size and
// MD5 at the end. Only its own file is ever resumed, emptied or removed: one
// under the temporary suffix, or one this task created; any other file at the
// target fails the task with AlreadyExists and stays as it is. The body streams on the transfer thread
// straight into the file and the digest; this object sees its progress and its end. A failed transfer keeps
// its data for the next attempt; a failed check deletes it (unless KeepOnFailure).
//
//   start --partial file--> rehash (queued) --+--> complete already --> checks --> finished
//     |                                       +--> GET with Range ----+
//     +--no partial--> GET ------------------------------------------+--> body --> checks
//   body: 200 to a Range -> start over at byte 0; 206 at another offset or 416 -> fail, next try from 0;
//         far more bytes than the record's size -> abort, file deleted
//   checks: MD5 wrong after a resume -> retry from byte 0 (once)
class DownloadTask : public NetworkRequest
{
    Q_OBJECT

public:
    enum Option {
        FromStart = 2, // delete what is at the target and start at byte 0
        KeepOnFailure = 4, // keep the target when the finished download fails its checks
    };
    static const QString TemporarySuffix;

    DownloadTask(const QString &remotePath, const FileMetaData &file, int options, const ServerPath &target,
        HNetworkAccessManager *access, DownloadThrottle *throttle = nullptr, QObject *parent = nullptr);
    ~DownloadTask() override;

    QString description() const override;
    Error start() override;
    Error sendDownloadRequest(qint64 offset);

    FileMetaData metaData() const { return m_file; }
    bool suffixChopped() const { return m_suffixChopped; }
    QString targetPath() const { return m_targetPath; }
    qint64 bytesWritten() const { return m_bytesWritten; }
    qint64 resumeOffset() const { return m_resumeOffset; }

    // Replaces the free-space lookup (tests); an empty one restores the real one.
    static void setFreeSpaceProbe(std::function<qint64(const QString &)> probe);

private slots:
    void prepareDownload();

protected:
    void afterReply() override;
    void parseData(QByteArray data) override;
    void transferProgress(const CurlTransfer &transfer) override;
    bool retry() override;
    void prepareRetry() override;

private:
    struct Stream;

    bool ownsTarget() const;
    Error prepareTarget();
    void absorbStream();
    void runChecks();
    void setModifiedTime();
    bool moveIntoPlace();
    void removeTarget(const QString &why);
    Error fail(const Error &error);
    QString remoteDescriptionPath() const;

    QPointer<DownloadThrottle> m_throttle;
    FileMetaData m_file;
    QString m_targetPath;
    // Set once the data goes to a short stand-in name: the name the file must end up at.
    QString m_finalPath;
    Error m_ownError;
    int m_options = 0;
    QString m_remotePath;
    QFile m_target;
    // Shared with the transfer thread while a body streams.
    std::shared_ptr<Md5Pipe> m_digest;
    std::shared_ptr<Stream> m_stream;
    qint64 m_bytesWritten = 0;
    qint64 m_resumeOffset = 0;
    bool m_suffixChopped = false;
    bool m_createdTarget = false; // a target without the suffix, made by this task
    bool m_replyChecked = false;
    bool m_skipBody = false;
    bool m_overrun = false;
    bool m_restartWanted = false;
    bool m_restartedFromZero = false;
};

} // namespace Hftp
