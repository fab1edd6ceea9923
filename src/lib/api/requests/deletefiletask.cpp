/*
 * Deletes one file with the "dl" flag and believes the deletion only when the reply's file record
 * says so. The same remote path is used for sending and for deciding whether an error means the
 * file was gone.
 */
#include "deletefiletask.h"

#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

DeleteFileTask::DeleteFileTask(
    const ServerPath &target, const FileMetaData &file, HNetworkAccessManager *access, QObject *parent)
    : EntryRequest(target, access, parent)
    , m_file(file)
{
}

QString DeleteFileTask::description() const
{
    return QStringLiteral("DeleteFile %1").arg(m_file.remotePath(target()));
}

Error DeleteFileTask::start()
{
    // Checked on the local path, before the remote path is cut from it.
    if (!taskpaths::isUnderRoot(m_file.localPath, target())) {
        setError(Error(Error::InvalidRequest, QStringLiteral("Refused a path outside the backup folder")));
        return lastError();
    }
    return send(m_file.remotePath(target()), QStringLiteral("dl"));
}

void DeleteFileTask::afterReply()
{
    acceptGoneEntry(m_file.remotePath(target()));
}

void DeleteFileTask::parseData(QByteArray data)
{
    m_reply = File();
    // An unreadable reply leaves the file "not deleted".
    (void)replyxml::readElement(
        data, QStringLiteral("file"), [this](QXmlStreamReader &reader) { m_reply = File(reader); });
    // A blank reply fails here too, unlike in the folder deletion, where it counts as done.
    if (!m_reply.deleted)
        setError(Error(Error::Incomplete, QStringLiteral("File was not deleted")));
}

} // namespace Hftp
