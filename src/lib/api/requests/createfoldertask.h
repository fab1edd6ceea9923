#pragma once

#include "folderentryrequest.h"

namespace Hftp {

// Creates a folder of a backup folder ("mkDir"); never retried.
class CreateFolderTask : public FolderEntryRequest
{
    Q_OBJECT

public:
    CreateFolderTask(const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;

protected:
    void parseData(QByteArray data) override;
    bool retry() override;
};

} // namespace Hftp
