#pragma once

#include "cphashrequestdata.h"
#include "filemetadata.h"
#include "networkrequest.h"

#include <memory>

namespace Hftp {

// Creates a file of a backup folder from content the service already stores
// under the same MD5 ("cphash"), so the bytes need not be uploaded again.
// Retried (up to three times) only for the service's transient refusals.
//
//   created --start()--> waiting for token --> sent --reply--> finished
//                                                 ^              |
//                                                 +--- retry ----+
class CphashTask : public NetworkRequest
{
    Q_OBJECT

public:
    CphashTask(const ServerPath &target, const FileMetaData &file, std::shared_ptr<CphashRequestData> data,
        HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    QHash<QString, QString> metadata() const override;
    QString extraText() const override;
    std::shared_ptr<CphashRequestData> result() const { return m_data; }
    const FileMetaData &file() const { return m_file; }

protected:
    void parseData(QByteArray data) override;
    bool retry() override;
    void prepareRetry() override;

private:
    FileMetaData m_file;
    std::shared_ptr<CphashRequestData> m_data;
};

} // namespace Hftp
