/*
 * Sends one dlDir request and decides from the reply whether the folder is gone. start() refuses a
 * second run while a request is in flight and sends nothing without a remote path; afterReply()
 * hands the encoded path to acceptGoneEntry(), and parseData() judges the body.
 */
#include "deletedirtask.h"

#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

DeleteDirTask::DeleteDirTask(
    const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access, QObject *parent)
    : EntryRequest(target, access, parent)
    , m_folderPath(folderPath)
{
}

QString DeleteDirTask::description() const
{
    return QStringLiteral("DeleteDir %1").arg(target().remoteRoot());
}

QString DeleteDirTask::remote() const
{
    return encode_path_for_url(m_folderPath, target());
}

Error DeleteDirTask::start()
{
    if (hasRequestInFlight())
        return setError(Error(Error::AlreadyStarted, QString()));
    QString path;
    const Error error = taskpaths::remoteOf(m_folderPath, target(), &path);
    if (error.code() != Error::NoError)
        return setError(error);
    return send(path, QStringLiteral("dlDir"));
}

void DeleteDirTask::afterReply()
{
    acceptGoneEntry(remote());
}

void DeleteDirTask::parseData(QByteArray data)
{
    m_reply = Folder();
    if (replyxml::isBlank(data))
        return;
    // The read result is not used: the deleted flag alone decides, and the reset above keeps an
    // earlier reply from counting.
    replyxml::readElement(
        data, QStringLiteral("folder"), [this](QXmlStreamReader &reader) { m_reply = Folder(reader); });
    if (!m_reply.deleted)
        setError(Error(Error::Incomplete, QStringLiteral("Folder was not deleted")));
}

} // namespace Hftp
