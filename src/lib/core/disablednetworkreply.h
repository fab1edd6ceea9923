#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

// A reply that was refused before anything was sent: it is finished when it
// is returned, and reports "Network access is disabled" through the usual
// signals from the event loop, like the refusals of Qt's own manager.
class DisabledNetworkReply : public QNetworkReply
{
    Q_OBJECT

public:
    DisabledNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
        QObject *parent = nullptr);

    // True for a reply refused because network access is switched off (ours,
    // or Qt's own refusal). Known by its class: its error text is translated.
    static bool isRefusal(const QNetworkReply *reply);

    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};
