#pragma once

#include "hftptypes.h"
#include "networkrequest.h"

namespace Hftp {

// An authorised GET of a service path (or of an absolute URL) that keeps the body.
class GetTask : public NetworkRequest
{
    Q_OBJECT

public:
    GetTask(const QString &url, HNetworkAccessManager *access, QObject *parent = nullptr);
    GetTask(const QString &url, HNetworkAccessManager *access, const QStringHash &params,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    QByteArray data() const override { return m_body; }

protected slots:
    void parseData(QByteArray data) override;

private:
    QString m_url;
    QByteArray m_body;
    QStringHash m_params;
};

} // namespace Hftp
