/*
 * Fetches the file list of one mount point and keeps it in a store that callers share through
 * result(). start() builds the URL from user, device and mount point; parseData() feeds the body
 * to m_reader, which writes to m_store and therefore must be declared after it.
 */
#include "getbackupconfirminfotask.h"

namespace Hftp {

GetBackupConfirmInfoTask::GetBackupConfirmInfoTask(std::shared_ptr<BackupConfirmData> data,
    HNetworkAccessManager *access, const QString &databasePath, ConfirmfileStore::SpillPredicate spill,
    QObject *parent)
    : InternalTaskRequest(access, parent, 1)
    , m_data(data ? std::move(data) : std::make_shared<BackupConfirmData>())
    , m_store(std::make_shared<ConfirmfileStore>(databasePath, std::move(spill)))
    , m_reader(m_store)
{
}

QString GetBackupConfirmInfoTask::description() const
{
    return QStringLiteral("GetBackupConfirmInfoTask");
}

Error GetBackupConfirmInfoTask::start()
{
    // Index 2 marks the mount point as the one name that may be a whole drive such as "C:/".
    return getFromTaskHost(QStringLiteral("/opin/devicecheck/%1/getMountPointFileList/%2/%3"),
        { username(), m_data->deviceName, m_data->mountpointName }, 2);
}

void GetBackupConfirmInfoTask::parseData(QByteArray data)
{
    m_reader.feed(data);
    const Error error = m_reader.finish();
    if (error.code() != Error::NoError)
        setError(error);
}

} // namespace Hftp
