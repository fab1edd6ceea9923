/*
 * Requests the file list of one device's mountpoint and passes the reply to a reader that was
 * built on the task's confirm-file store. start() makes the address from the names in m_data, and
 * parseData() turns a reader failure into the task's error.
 */
#include "getbackupconfirminfotask.h"

#include "internaltaskhost.h"

namespace Hftp {

GetBackupConfirmInfoTask::GetBackupConfirmInfoTask(std::shared_ptr<BackupConfirmData> data,
    HNetworkAccessManager *access, const QString &databasePath, ConfirmfileStore::SpillPredicate spill,
    QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 1, nullptr)
    , m_data(data ? std::move(data) : std::make_shared<BackupConfirmData>())
    , m_store(std::make_shared<ConfirmfileStore>(databasePath, std::move(spill)))
    , m_reader(m_store)
{
    setRetryLimit(0);
}

QString GetBackupConfirmInfoTask::description() const
{
    return QStringLiteral("GetBackupConfirmInfoTask");
}

Error GetBackupConfirmInfoTask::start()
{
    QUrl url;
    const Error error
        = internaltaskhost::url(QStringLiteral("/opin/devicecheck/%1/getMountPointFileList/%2/%3"),
            { username(), m_data->deviceName, m_data->mountpointName }, &url, 2);
    if (error.code() != Error::NoError)
        return setError(error);
    QNetworkRequest request = buildRequest(url);
    request.setRawHeader("Accept", "application/xml");
    return getWithToken(request);
}

void GetBackupConfirmInfoTask::parseData(QByteArray data)
{
    m_reader.feed(data);
    // Finishing right after the feed means that data must be the complete document.
    const Error error = m_reader.finish();
    if (error.code() != Error::NoError)
        setError(error);
}

} // namespace Hftp
