/*
 * Fetches the links of a customer group without a token. start() checks the group name and sends
 * the request, parseData() fills m_result from a well-formed reply, and result() converts that
 * into HarvoLinks.
 */
#include "getlinksbycustomergrouptask.h"

#include "linksrequest.h"

namespace Hftp {

GetLinksByCustomerGroupTask::GetLinksByCustomerGroupTask(
    const QString &customerGroup, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
    , m_customerGroup(customerGroup)
    , m_result(std::make_shared<LinksByCustomerGroupResult>())
{
}

QString GetLinksByCustomerGroupTask::description() const
{
    return QStringLiteral("GetLinksByCustomerGroup");
}

Error GetLinksByCustomerGroupTask::start()
{
    // The group is put into the path as one segment, so a bad name ends the task before a request
    // is built.
    if (!linksrequest::isSafeSegment(m_customerGroup))
        return setError(
            Error(Error::InvalidRequest, QStringLiteral("Invalid customer group for the links request")));
    QNetworkRequest request = makeRequest(
        QStringLiteral("/rest/info/linksByBrand/%1").arg(m_customerGroup), linksrequest::query(), false);
    linksrequest::setHeaders(request);
    // A silent service must not leave the menu's links pending for ever.
    setTimeout(60);
    return getWithoutToken(request);
}

void GetLinksByCustomerGroupTask::parseData(QByteArray data)
{
    // The check comes first so that a broken document leaves m_result untouched instead of half
    // filled.
    const Error error = linksrequest::checkDocument(data);
    if (error.code() != Error::NoError) {
        setError(error);
        return;
    }
    m_result->read(data);
}

HarvoLinks GetLinksByCustomerGroupTask::result() const
{
    return HarvoLinks::fromResult(*m_result, lastError().code() == Error::NoError);
}

} // namespace Hftp
