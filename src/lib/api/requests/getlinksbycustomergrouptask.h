#pragma once

#include "harvolinks.h"
#include "linksbycustomergroupresult.h"
#include "linkstask.h"

#include <memory>

namespace Hftp {

// The service web links of a brand; sent without the sign-in token. It has
// no meta-object of its own.
class GetLinksByCustomerGroupTask : public LinksTask
{
public:
    GetLinksByCustomerGroupTask(
        const QString &customerGroup, HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    // Valid when the request ended without error; read after finished(int).
    HarvoLinks result() const;

protected:
    void parseData(QByteArray data) override;

private:
    QString m_customerGroup;
    std::shared_ptr<LinksByCustomerGroupResult> m_result;
};

} // namespace Hftp
