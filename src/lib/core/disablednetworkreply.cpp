#include "disablednetworkreply.h"

#include <QMetaObject>

DisabledNetworkReply::DisabledNetworkReply(
    const QNetworkRequest &request, QNetworkAccessManager::Operation operation, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly);
    setError(QNetworkReply::NetworkSessionFailedError, QStringLiteral("Network access is disabled."));
    setFinished(true);
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit errorOccurred(error());
            emit finished();
        },
        Qt::QueuedConnection);
}
