/*
 * Requests a URL or server path with a token and hands the reply's bytes on through streamed(),
 * block by block, without keeping them here.
 */
#include "streamtask.h"

namespace Hftp {

StreamTask::StreamTask(
    const QString &url, HNetworkAccessManager *access, const QStringHash &params, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 2, nullptr)
    , m_url(url)
    , m_params(params)
{
}

QString StreamTask::description() const
{
    return QStringLiteral("STREAM %1").arg(m_url);
}

Error StreamTask::start()
{
    // "http" alone would also take relative names such as "httpdocs/x" for URLs.
    const bool asIs = m_url.startsWith(QLatin1Char('/')) || m_url.startsWith(QLatin1String("https://"))
        || m_url.startsWith(QLatin1String("http://"));
    // A name without a scheme or leading slash is taken from the root: "docs/a.txt" becomes
    // "/docs/a.txt".
    const QString path = asIs ? m_url : QLatin1Char('/') + m_url;
    return getWithToken(makeRequest(path, m_params, true));
}

void StreamTask::parseData(QByteArray data)
{
    if (!data.isEmpty())
        emit streamed(data);
}

void StreamTask::addData(QByteArray data)
{
    emit streamed(data);
}

} // namespace Hftp
