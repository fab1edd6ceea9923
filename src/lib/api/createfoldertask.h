/*
 * Declares a request that makes one folder and keeps what the reply says about it: start() sends,
 * result() is read after the reply.
 */
#pragma once

#include "entryrequest.h"
#include "hftpfolder.h"

namespace Hftp {

// Creates a folder of a backup folder ("mkDir"); never retried.
class CreateFolderTask : public EntryRequest
{
    Q_OBJECT

public:
    CreateFolderTask(const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    // Returns a copy; a default Folder until a folder element was read.
    Folder result() const { return m_reply; }
    const QString &folderPath() const { return m_folderPath; }

protected:
    void parseData(QByteArray data) override;
    bool retry() override;

private:
    QString remote() const;

    Folder m_reply;
    QString m_folderPath;
};

} // namespace Hftp
