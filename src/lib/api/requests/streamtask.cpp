/*
 * Starts a GET with a token and passes the data it receives to listeners through streamed().
 */
#include "streamtask.h"

#include "requestsettings.h"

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
    return getWithToken(makeRequest(taskPath(m_url), m_params, true));
}

// Empty data is not emitted here, whereas addData passes on whatever it is given.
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
