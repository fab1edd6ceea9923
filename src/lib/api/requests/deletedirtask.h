#pragma once

#include "folderentryrequest.h"

namespace Hftp {

// Deletes a folder of a backup folder ("dlDir"); an empty reply, a reply showing
// the folder deleted, or the folder being gone already all count as done.
class DeleteDirTask : public FolderEntryRequest
{
    Q_OBJECT

public:
    DeleteDirTask(const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;

protected:
    void afterReply() override;
    void parseData(QByteArray data) override;
};

} // namespace Hftp
