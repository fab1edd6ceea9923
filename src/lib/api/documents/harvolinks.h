#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

namespace Hftp {
class LinksByUsernameResult;
class LinksByCustomerGroupResult;
} // namespace Hftp

// The service web links the tray and the application show, by link kind.
// A kind that was not filled reads as an empty text.
class HarvoLinks
{
public:
    enum Kind {
        Facebook = 0,
        Support = 1,
        Upgrade = 2,
        Faq = 3,
        HomePage = 6,
        ChangeCreditCard = 8,
        DisplayName = 9, // used as the brand's web host
        PhotosHost = 10,
        RenewSubscription = 11,
        SupportEmail = 12,
    };

    // valid: whether the links request ended without error.
    static HarvoLinks fromResult(const Hftp::LinksByUsernameResult &result, bool valid);
    static HarvoLinks fromResult(const Hftp::LinksByCustomerGroupResult &result, bool valid);

    QString link(int kind) const { return links.value(kind); }

    bool valid = false;
    QString text;
    QHash<int, QString> links;
};

Q_DECLARE_METATYPE(HarvoLinks)
