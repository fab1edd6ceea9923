/*
 * Builds a reply that is already finished with an error and announces it later.
 */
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
    // Queued, so that the caller can connect to the signals first; a reply deleted before then
    // drops the call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit errorOccurred(error());
            emit finished();
        },
        Qt::QueuedConnection);
}

bool DisabledNetworkReply::isRefusal(const QNetworkReply *reply)
{
    // Qt's own class is private, so it is recognised by name.
    return reply
        && (qobject_cast<const DisabledNetworkReply *>(reply) || reply->inherits("QDisabledNetworkReply"));
}
