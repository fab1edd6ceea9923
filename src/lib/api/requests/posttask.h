#pragma once

#include "hftptypes.h"
#include "networkrequest.h"

namespace Hftp {

// An authorised POST to a service path: an empty form, or a body of a given
// content type. The parameters go into the URL's query. Keeps the reply body.
class PostTask : public NetworkRequest
{
    Q_OBJECT

public:
    PostTask(const QString &url, HNetworkAccessManager *access, const QStringHash &params,
        QObject *parent = nullptr);
    PostTask(const QString &url, HNetworkAccessManager *access, const QByteArray &body,
        const QByteArray &contentType, const QStringHash &params, QObject *parent = nullptr);

    // AsNamed sends the path in its Unicode form as given (see buildUrlAsNamed).
    enum class Naming { Composed, AsNamed };
    PostTask(const QString &url, HNetworkAccessManager *access, const QStringHash &params, Naming naming);

    QString description() const override;
    Error start() override;
    QByteArray data() const override { return m_replyBody; }

protected slots:
    void parseData(QByteArray data) override;

private:
    QString m_url;
    QByteArray m_replyBody;
    QStringHash m_params;
    QByteArray m_body;
    QByteArray m_contentType;
    bool m_asNamed = false;
};

} // namespace Hftp
