/*
 * Sends "mkDir" for one folder through the shared folder request and judges the record that comes
 * back.
 */
#include "createfoldertask.h"

#include "replyxml.h"

namespace Hftp {

CreateFolderTask::CreateFolderTask(
    const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access, QObject *parent)
    : FolderEntryRequest(target, folderPath, access, parent)
{
}

QString CreateFolderTask::description() const
{
    return QStringLiteral("CreateDir %1").arg(target().remoteRoot());
}

Error CreateFolderTask::start()
{
    return sendForFolder(QStringLiteral("mkDir"));
}

void CreateFolderTask::parseData(QByteArray data)
{
    // A blank reply is let through with an empty folder record, so success does not guarantee a
    // filled result().
    const Error read = readFolder(data);
    // A reply that cannot be read does not show the folder was made.
    if (read.code() != Error::NoError && !replyxml::isBlank(data)) {
        setError(read);
        return;
    }
    // A readable reply is not enough: the service may describe a folder it still holds as deleted.
    if (result().deleted)
        setError(Error(Error::Incomplete, QStringLiteral("Folder is deleted")));
}

bool CreateFolderTask::retry()
{
    return false;
}

} // namespace Hftp
