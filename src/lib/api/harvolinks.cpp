/*
 * Turns the two kinds of links result into one HarvoLinks, keyed by link kind. Both overloads list
 * their fields as pairs and leave the filtering to make().
 */
#include "harvolinks.h"

#include "linksbycustomergroupresult.h"
#include "linksbyusernameresult.h"

namespace {

// Only kinds with a text are stored: a failed request yields no links at all.
HarvoLinks make(std::initializer_list<std::pair<int, QString>> kinds, bool valid)
{
    HarvoLinks links;
    // The flag is passed on as given and doesn't depend on the links: a valid result may hold
    // none.
    links.valid = valid;
    for (const auto &kind : kinds) {
        // An empty text leaves its kind out, so a missing link shows as an absent key, not as an
        // empty value.
        if (!kind.second.isEmpty())
            links.links.insert(kind.first, kind.second);
    }
    return links;
}

} // namespace

HarvoLinks HarvoLinks::fromResult(const Hftp::LinksByUsernameResult &result, bool valid)
{
    return make(
        {
            { Facebook, result.facebookLink },
            { Support, result.supportLink },
            { Upgrade, result.upgradeLink },
            { Faq, result.faqLink },
            { HomePage, result.homePageLink },
            { ChangeCreditCard, result.changeCreditCardLink },
            { DisplayName, result.displayName },
            { PhotosHost, result.photosHost },
            { RenewSubscription, result.renewSubscriptionLink },
            { SupportEmail, result.supportEmail },
        },
        valid);
}

// This result supplies no photos host, renewal link or support address, so those kinds are absent
// here.
HarvoLinks HarvoLinks::fromResult(const Hftp::LinksByCustomerGroupResult &result, bool valid)
{
    return make(
        {
            { Facebook, result.facebookLink },
            { Support, result.supportLink },
            { Upgrade, result.upgradeLink },
            { Faq, result.faqLink },
            { HomePage, result.homePageLink },
            { ChangeCreditCard, result.changeCreditCardLink },
            { DisplayName, result.displayName },
        },
        valid);
}
