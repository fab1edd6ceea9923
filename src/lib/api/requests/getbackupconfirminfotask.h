#pragma once

#include "backupconfirmdata.h"
#include "confirmfilestore.h"
#include "confirmlistreader.h"
#include "internaltaskrequest.h"

#include <memory>

namespace Hftp {

// Fetches the list of files the service holds for one backup folder from the
// internal device-check endpoint into a ConfirmfileStore, which outlives the
// task. Not retried; the store keeps what was read when the request fails.
class GetBackupConfirmInfoTask : public InternalTaskRequest
{
    Q_OBJECT

public:
    GetBackupConfirmInfoTask(std::shared_ptr<BackupConfirmData> data, HNetworkAccessManager *access,
        const QString &databasePath, ConfirmfileStore::SpillPredicate spill, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    std::shared_ptr<ConfirmfileStore> result() const { return m_store; }

protected:
    void parseData(QByteArray data) override;

private:
    std::shared_ptr<BackupConfirmData> m_data;
    std::shared_ptr<ConfirmfileStore> m_store;
    ConfirmListReader m_reader;
};

} // namespace Hftp
