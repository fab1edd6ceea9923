#pragma once

#include "filelistparser.h"
#include "networkrequest.h"

#include <memory>

namespace Hftp {

// Asks for every file of a backup folder whose upload is not complete
// ("mode=ic" on the backup folder's remote root).
class IncompleteFilesTask : public NetworkRequest
{
    Q_OBJECT

public:
    IncompleteFilesTask(const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    std::shared_ptr<FileList> result() const { return m_parser.result(); }
    const QString &folderPath() const { return m_folderPath; }

protected:
    void parseData(QByteArray data) override;

private:
    FileListParser m_parser;
    QString m_folderPath;
};

} // namespace Hftp
