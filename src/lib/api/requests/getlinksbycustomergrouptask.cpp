/*
 * Fetches the web links of one customer group. start() hands the name to sendFor(), parseData()
 * fills m_result once the body has passed acceptDocument(), and result() turns it into HarvoLinks.
 */
#include "getlinksbycustomergrouptask.h"

namespace Hftp {

GetLinksByCustomerGroupTask::GetLinksByCustomerGroupTask(
    const QString &customerGroup, HNetworkAccessManager *access, QObject *parent)
    : LinksTask(access, parent)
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
    return sendFor(QStringLiteral("/rest/info/linksByBrand/%1"), m_customerGroup,
        QStringLiteral("Invalid customer group for the links request"));
}

void GetLinksByCustomerGroupTask::parseData(QByteArray data)
{
    // A malformed body leaves m_result as constructed and records XmlError, so result() passes
    // false.
    if (acceptDocument(data))
        m_result->read(data);
}

HarvoLinks GetLinksByCustomerGroupTask::result() const
{
    return HarvoLinks::fromResult(*m_result, lastError().code() == Error::NoError);
}

} // namespace Hftp
