/*
 * Sends one mkDir request and turns its reply into a Folder or an error. start() refuses to run
 * while a request is in flight and sends nothing when remoteOf() reports an error; parseData()
 * later judges the body.
 */
#include "createfoldertask.h"

#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

CreateFolderTask::CreateFolderTask(
    const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access, QObject *parent)
    : EntryRequest(target, access, parent)
    , m_folderPath(folderPath)
{
}

QString CreateFolderTask::description() const
{
    return QStringLiteral("CreateDir %1").arg(target().remoteRoot());
}

QString CreateFolderTask::remote() const
{
    return encode_path_for_url(m_folderPath, target());
}

Error CreateFolderTask::start()
{
    if (hasRequestInFlight())
        return setError(Error(Error::AlreadyStarted, QString()));
    QString path;
    const Error error = taskpaths::remoteOf(m_folderPath, target(), &path);
    if (error.code() != Error::NoError)
        return setError(error);
    return send(path, QStringLiteral("mkDir"));
}

void CreateFolderTask::parseData(QByteArray data)
{
    // Reset first, so that a failed read does not leave an earlier reply's folder in result().
    m_reply = Folder();
    const Error read = replyxml::readElement(
        data, QStringLiteral("folder"), [this](QXmlStreamReader &reader) { m_reply = Folder(reader); });
    // A reply that cannot be read does not show the folder was made.
    if (read.code() != Error::NoError && !replyxml::isBlank(data)) {
        setError(read);
        return;
    }
    // A blank reply also gets here, with a default Folder.
    if (m_reply.deleted)
        setError(Error(Error::Incomplete, QStringLiteral("Folder is deleted")));
}

// After a lost reply the folder may already exist, so the request is not repeated.
bool CreateFolderTask::retry()
{
    return false;
}

} // namespace Hftp
