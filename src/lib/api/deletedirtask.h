#pragma once

#include "entryrequest.h"
#include "hftpfolder.h"

namespace Hftp {

// Deletes a folder of a backup folder ("dlDir"); an empty reply, a reply showing
// the folder deleted, or the folder being gone already all count as done.
class DeleteDirTask : public EntryRequest
{
    Q_OBJECT

public:
    DeleteDirTask(const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    Folder result() const { return m_reply; }
    const QString &folderPath() const { return m_folderPath; }

protected:
    void afterReply() override;
    void parseData(QByteArray data) override;

private:
    QString remote() const;

    Folder m_reply;
    QString m_folderPath;
};

} // namespace Hftp
