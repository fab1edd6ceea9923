/*
 * Turns a local folder path into a remote one for sending and keeps the folder record read from
 * the reply. Subclasses choose the flag and decide what the record means for success.
 */
#include "folderentryrequest.h"

#include "replyxml.h"
#include "taskpaths.h"

namespace Hftp {

FolderEntryRequest::FolderEntryRequest(
    const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access, QObject *parent)
    : EntryRequest(target, access, parent)
    , m_folderPath(folderPath)
{
}

Error FolderEntryRequest::sendForFolder(const QString &flag)
{
    if (hasRequestInFlight()) {
        setError(Error(Error::AlreadyStarted, QString()));
        return lastError();
    }
    QString path;
    // Refuses a folder outside the backup folder before anything is sent.
    const Error error = taskpaths::remoteOf(m_folderPath, target(), &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    return send(path, flag);
}

QString FolderEntryRequest::remote() const
{
    return encode_path_for_url(m_folderPath, target());
}

Error FolderEntryRequest::readFolder(const QByteArray &data)
{
    // Reset first, so an unreadable reply cannot leave an earlier folder's deleted mark to be
    // judged.
    m_reply = Folder();
    return replyxml::readElement(
        data, QStringLiteral("folder"), [this](QXmlStreamReader &reader) { m_reply = Folder(reader); });
}

} // namespace Hftp
