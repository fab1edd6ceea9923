/*
 * Holds a POST's path, query parameters and optional body until start() turns them into a request
 * and hands it to one of the base class's token senders. The base later passes a successful reply
 * to parseData(), which stores what data() returns.
 */
#include "posttask.h"

#include "requestsettings.h"

namespace Hftp {

PostTask::PostTask(
    const QString &url, HNetworkAccessManager *access, const QStringHash &params, QObject *parent)
    : PostTask(url, access, QByteArray(), QByteArray(), params, parent)
{
}

PostTask::PostTask(
    const QString &url, HNetworkAccessManager *access, const QStringHash &params, Naming naming)
    : PostTask(url, access, QByteArray(), QByteArray(), params, nullptr)
{
    m_asNamed = naming == Naming::AsNamed;
}

PostTask::PostTask(const QString &url, HNetworkAccessManager *access, const QByteArray &body,
    const QByteArray &contentType, const QStringHash &params, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
    , m_url(url)
    , m_params(params)
    , m_body(body)
    , m_contentType(contentType)
{
}

QString PostTask::description() const
{
    return QStringLiteral("POST %1").arg(m_url);
}

Error PostTask::start()
{
    const QString path = taskPath(m_url);
    const QNetworkRequest request
        = buildRequest(m_asNamed ? buildUrlAsNamed(path, m_params, true) : buildUrl(path, m_params, true));
    // Counted from the last sign of life of the reply, so slow bodies are fine; a silent service is not.
    setTimeout(60);
    // The content type counts only with a body: an empty body goes out as an empty form, even if a
    // content type was given.
    if (m_body.isEmpty())
        return postFormWithToken(request, QByteArray());
    return postDataWithToken(request, QString::fromLatin1(m_contentType), m_body);
}

void PostTask::parseData(QByteArray data)
{
    // Replaces rather than appends, since the base delivers the whole body at once.
    m_replyBody = data;
}

} // namespace Hftp
