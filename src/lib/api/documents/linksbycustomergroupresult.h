#pragma once

#include <QByteArray>
#include <QString>

namespace Hftp {

// The service web links of a brand (the links-by-brand reply). Each field comes
// from the element of its own name; the first non-empty value wins.
class LinksByCustomerGroupResult
{
public:
    void read(const QByteArray &body);

    QString displayName;
    QString country;
    QString host;
    QString facebookLink;
    QString faqLink;
    QString supportLink;
    QString homePageLink;
    QString upgradeLink;
    QString forgotPasswordURL;
    QString changeCreditCardLink;
};

} // namespace Hftp
