#pragma once

#include "harvolinks.h"
#include "linksbyusernameresult.h"
#include "linkstask.h"

#include <memory>

namespace Hftp {

// The service web links of an account; sent without the sign-in token.
class GetLinksByUsernameTask : public LinksTask
{
    Q_OBJECT

public:
    GetLinksByUsernameTask(const QString &userName, HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    // Valid when the request ended without error; read after finished(int).
    HarvoLinks result() const;

protected:
    void parseData(QByteArray data) override;

private:
    QString m_userName;
    std::shared_ptr<LinksByUsernameResult> m_result;
};

} // namespace Hftp
