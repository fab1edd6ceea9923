#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

// The reply of an upload: relays progress and completion and ends the
// transfer on the first TLS error Qt reports; such errors are never ignored.
// It owns the wrapped reply and releases it with deleteLater.
class HNetworkReply : public QObject
{
    Q_OBJECT

public:
    HNetworkReply(QNetworkRequest request, QNetworkReply *reply);
    ~HNetworkReply() override;

    QNetworkReply *reply() const { return m_reply; }
    const QNetworkRequest &request() const { return m_request; }
    QUrl url() const { return m_request.url(); }

    QNetworkReply::NetworkError error() const;
    QString errorString() const;
    // The HTTP status, 0 when none arrived.
    int httpStatus() const;
    QByteArray rawHeader(const QByteArray &name) const;
    QByteArray readAll();
    bool isRunning() const;
    void abort();

    // True once TLS errors or the program's chain check ended the transfer.
    bool tls_errors_seen() const;

signals:
    void uploadProgress(qlonglong sent, qlonglong total);
    void finished();

private slots:
    void sslErrors(const QList<QSslError> &errors);

private:
    QNetworkRequest m_request;
    QPointer<QNetworkReply> m_reply;
    bool m_tlsErrorsSeen = false;
};
