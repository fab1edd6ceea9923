#pragma once

#include "entryrequest.h"
#include "filemetadata.h"
#include "hftpfile.h"

namespace Hftp {

// Deletes one file of a backup folder ("dl"); succeeds when the reply shows the
// file deleted, or when the file is already gone.
class DeleteFileTask : public EntryRequest
{
    Q_OBJECT

public:
    DeleteFileTask(const ServerPath &target, const FileMetaData &file, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    File result() const { return m_reply; }
    const FileMetaData &file() const { return m_file; }

protected:
    void afterReply() override;
    void parseData(QByteArray data) override;

private:
    File m_reply;
    FileMetaData m_file;
};

} // namespace Hftp
