#pragma once

#include "channel.h"
#include "networkrequest.h"

#include <QByteArray>
#include <QString>

namespace Hftp {

// Asks the software-download host which client version is current for an
// update channel. Sends only a User-Agent, never the sign-in token, and is
// never retried. The creator sets the timeout and reads result() after
// finished(int); on any failure the record stays empty. An entry's url must
// be a path on the download host; one that would lead elsewhere is dropped.
class CheckUpdateTask : public NetworkRequest
{
    Q_OBJECT

public:
    // path: what follows "/update/" in the URL.
    CheckUpdateTask(const QString &path, const QByteArray &userAgent, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    Channel result() const { return m_result; }
    // The manifest as it arrived, for a signature check.
    QByteArray data() const override { return m_body; }
    // The manifest's signature header as it arrived (header values are
    // otherwise kept lower-cased, which would spoil its Base64 text).
    QByteArray signature() const { return m_signature; }

    static const char *const SignatureHeader;

    // The software-download host's base URL (no trailing "/"); by default the
    // brand's "update" host.
    static void setBaseUrl(const QString &url);
    static QString baseUrl();

public slots:
    bool retry() override;

protected:
    void parseData(QByteArray data) override;

private:
    QString m_path;
    QByteArray m_userAgent;
    Channel m_result;
    QByteArray m_body;
    QByteArray m_signature;
};

} // namespace Hftp
