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

    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};
