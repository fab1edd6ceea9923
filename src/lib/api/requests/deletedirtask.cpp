#include "deletedirtask.h"

#include "replyxml.h"

namespace Hftp {

DeleteDirTask::DeleteDirTask(
    const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access, QObject *parent)
    : FolderEntryRequest(target, folderPath, access, parent)
{
}

QString DeleteDirTask::description() const
{
    return QStringLiteral("DeleteDir %1").arg(target().remoteRoot());
}

Error DeleteDirTask::start()
{
    return sendForFolder(QStringLiteral("dlDir"));
}

void DeleteDirTask::afterReply()
{
    acceptGoneEntry(remote());
}

void DeleteDirTask::parseData(QByteArray data)
{
    // An empty reply counts as done; what else cannot be read leaves "not deleted".
    (void)readFolder(data);
    if (replyxml::isBlank(data))
        return;
    if (!result().deleted)
        setError(Error(Error::Incomplete, QStringLiteral("Folder was not deleted")));
}

} // namespace Hftp
