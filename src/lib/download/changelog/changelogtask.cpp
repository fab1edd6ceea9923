/*
 * Requests a folder's change log and passes the reply on through the streamed signal as it
 * arrives, without parsing or storing it. start() checks the folder, builds the request and sends
 * it.
 */
#include "changelog/changelogtask.h"

namespace HDownload {

ChangeLogTask::ChangeLogTask(
    const QString &folder, HNetworkAccessManager *access, Decorator decorator, QObject *parent)
    : Hftp::NetworkRequest(ServerPath(), access, parent, 2, nullptr)
    , m_folder(folder)
    , m_decorator(std::move(decorator))
{
}

QString ChangeLogTask::description() const
{
    return QStringLiteral("CHANGELOG %1").arg(m_folder);
}

Error ChangeLogTask::start()
{
    // A folder of the account, never a URL of its own.
    if (!m_folder.startsWith(QLatin1Char('/'))) {
        // "docs" is refused and "/docs" passes. Nothing is sent on refusal; the caller gets the
        // stored error back.
        setError(Error(Error::InvalidRequest, QStringLiteral("Not a folder path %1").arg(m_folder)));
        return lastError();
    }
    QNetworkRequest request
        = makeRequest(m_folder, { { QStringLiteral("mode"), QStringLiteral("changelog") } }, true);
    // Runs on the finished request just before sending, so it can still change what was set. An
    // empty decorator is skipped, as calling it would throw.
    if (m_decorator)
        m_decorator(request);
    return getWithToken(request);
}

void ChangeLogTask::parseData(QByteArray data)
{
    // An empty piece carries nothing to read and raises no signal.
    if (!data.isEmpty())
        emit streamed(data);
}

void ChangeLogTask::addData(QByteArray data)
{
    emit streamed(data);
}

} // namespace HDownload
