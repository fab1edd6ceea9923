#pragma once

#include "sharechangerequest.h"
#include "sharerequestdata.h"

#include <memory>

namespace Hftp {

// Ends a folder share: the owner unshares it for everyone ("unshareFolderShare"),
// a member leaves it ("leaveFolderShare"). An unshare succeeds only when the
// reply reports the delete operation as done.
class ClearShareRequest : public ShareChangeRequest
{
    Q_OBJECT

public:
    ClearShareRequest(std::shared_ptr<RemoveShareRequestData> data, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    std::shared_ptr<RemoveShareRequestData> result() const { return m_data; }

protected:
    Error send(const QString &token) override;
    void recordResult(const Error &error) override;
    void parseData(QByteArray data) override;

private:
    std::shared_ptr<RemoveShareRequestData> m_data;
};

} // namespace Hftp
