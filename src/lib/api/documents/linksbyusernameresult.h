#pragma once

#include <QByteArray>
#include <QString>

namespace Hftp {

// The service web links of an account (the links-by-user-name reply). Each
// field comes from the element of its own name; a later element wins, and an
// empty one empties the field.
class LinksByUsernameResult
{
public:
    void read(const QByteArray &body);

    QString displayName;
    QString country;
    QString host;
    QString facebookLink;
    QString faqLink;
    QString supportLink;
    QString supportEmail;
    QString homePageLink;
    QString upgradeLink;
    QString changeCreditCardLink;
    QString photosHost;
    QString renewSubscriptionLink;
};

} // namespace Hftp
