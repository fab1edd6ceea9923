#pragma once

#include "hftptypes.h"
#include "networkrequest.h"

namespace Hftp {

// An authorised GET whose reply is handed on chunk by chunk through streamed().
class StreamTask : public NetworkRequest
{
    Q_OBJECT

public:
    StreamTask(const QString &url, HNetworkAccessManager *access, const QStringHash &params,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;

protected slots:
    void parseData(QByteArray data) override;
    void addData(QByteArray data) override;

private:
    QString m_url;
    QByteArray m_body;
    QStringHash m_params;
};

} // namespace Hftp
