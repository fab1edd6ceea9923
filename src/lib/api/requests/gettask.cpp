/*
 * Sends one GET with the sign-in token and keeps the raw body, unparsed, for data(). The URL is
 * built in start(), and parseData() replaces the body instead of appending to it.
 */
#include "gettask.h"

#include "requestsettings.h"

namespace Hftp {

GetTask::GetTask(const QString &url, HNetworkAccessManager *access, QObject *parent)
    : GetTask(url, access, QStringHash(), parent)
{
}

GetTask::GetTask(
    const QString &url, HNetworkAccessManager *access, const QStringHash &params, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
    , m_url(url)
    , m_params(params)
{
}

QString GetTask::description() const
{
    return QStringLiteral("GET %1").arg(m_url);
}

Error GetTask::start()
{
    const QUrl url = buildUrl(taskPath(m_url), m_params, true);
    setTimeout(60);
    return getWithToken(buildRequest(url));
}

void GetTask::parseData(QByteArray data)
{
    m_body = data;
}

} // namespace Hftp
