/*
 * Fetches the links of a single user without a token, from the name check in start() through
 * parseData() to the HarvoLinks that result() builds on demand.
 */
#include "getlinksbyusernametask.h"

#include "linksrequest.h"

namespace Hftp {

GetLinksByUsernameTask::GetLinksByUsernameTask(
    const QString &userName, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
    , m_userName(userName)
    , m_result(std::make_shared<LinksByUsernameResult>())
{
}

QString GetLinksByUsernameTask::description() const
{
    return QStringLiteral("GetLinksByUsername");
}

Error GetLinksByUsernameTask::start()
{
    // A name such as "a/b" would add a path segment and address something else, so it fails here
    // with InvalidRequest.
    if (!linksrequest::isSafeSegment(m_userName))
        return setError(
            Error(Error::InvalidRequest, QStringLiteral("Invalid user name for the links request")));
    QNetworkRequest request = makeRequest(
        QStringLiteral("/rest/info/linksByUsername/%1").arg(m_userName), linksrequest::query(), false);
    linksrequest::setHeaders(request);
    // A silent service must not leave the menu's links pending for ever.
    setTimeout(60);
    return getWithoutToken(request);
}

void GetLinksByUsernameTask::parseData(QByteArray data)
{
    const Error error = linksrequest::checkDocument(data);
    // Returning here keeps the links of an unreadable body out of m_result.
    if (error.code() != Error::NoError) {
        setError(error);
        return;
    }
    m_result->read(data);
}

HarvoLinks GetLinksByUsernameTask::result() const
{
    // Validity is taken from the task's error state at the time of the call, so ask after the
    // reply was handled.
    return HarvoLinks::fromResult(*m_result, lastError().code() == Error::NoError);
}

} // namespace Hftp
