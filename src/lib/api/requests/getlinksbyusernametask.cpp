/*
 * Fetches the web links of one user name, with LinksTask doing the checking and sending. The
 * parsed reply stays in m_result until result() converts it.
 */
#include "getlinksbyusernametask.h"

namespace Hftp {

GetLinksByUsernameTask::GetLinksByUsernameTask(
    const QString &userName, HNetworkAccessManager *access, QObject *parent)
    : LinksTask(access, parent)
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
    return sendFor(QStringLiteral("/rest/info/linksByUsername/%1"), m_userName,
        QStringLiteral("Invalid user name for the links request"));
}

void GetLinksByUsernameTask::parseData(QByteArray data)
{
    // The check comes first, so a cut-off document never leaves half its links in m_result.
    if (acceptDocument(data))
        m_result->read(data);
}

HarvoLinks GetLinksByUsernameTask::result() const
{
    return HarvoLinks::fromResult(*m_result, lastError().code() == Error::NoError);
}

} // namespace Hftp
