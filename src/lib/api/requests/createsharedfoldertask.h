#pragma once

#include "sharechangerequest.h"
#include "sharerequestdata.h"

#include <memory>

namespace Hftp {

// Starts sharing a folder ("initFolderShare"); the created share goes into the
// caller's record.
class CreateSharedFolderTask : public ShareChangeRequest
{
    Q_OBJECT

public:
    CreateSharedFolderTask(std::shared_ptr<CreateShareRequestData> data, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    std::shared_ptr<CreateShareRequestData> result() const { return m_data; }

protected:
    Error send(const QString &token) override;
    void recordResult(const Error &error) override;
    void parseData(QByteArray data) override;

private:
    std::shared_ptr<CreateShareRequestData> m_data;
};

} // namespace Hftp
