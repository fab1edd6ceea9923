#include "harvolinks.h"

#include "linksbycustomergroupresult.h"
#include "linksbyusernameresult.h"

namespace {

using Kinds = std::initializer_list<std::pair<int, QString>>;

// The kinds both link documents carry, then those only one of them has. Only
// kinds with a text are stored: a failed request yields no links at all.
template <typename Result> HarvoLinks make(const Result &result, bool valid, Kinds more)
{
    HarvoLinks links;
    links.valid = valid;
    const auto add = [&links](int kind, const QString &text) {
        if (!text.isEmpty())
            links.links.insert(kind, text);
    };
    add(HarvoLinks::Facebook, result.facebookLink);
    add(HarvoLinks::Support, result.supportLink);
    add(HarvoLinks::Upgrade, result.upgradeLink);
    add(HarvoLinks::Faq, result.faqLink);
    add(HarvoLinks::HomePage, result.homePageLink);
    add(HarvoLinks::ChangeCreditCard, result.changeCreditCardLink);
    add(HarvoLinks::DisplayName, result.displayName);
    for (const auto &kind : more)
        add(kind.first, kind.second);
    return links;
}

} // namespace

HarvoLinks HarvoLinks::fromResult(const Hftp::LinksByUsernameResult &result, bool valid)
{
    return make(result, valid,
        {
            { PhotosHost, result.photosHost },
            { RenewSubscription, result.renewSubscriptionLink },
            { SupportEmail, result.supportEmail },
        });
}

HarvoLinks HarvoLinks::fromResult(const Hftp::LinksByCustomerGroupResult &result, bool valid)
{
    return make(result, valid, {});
}
