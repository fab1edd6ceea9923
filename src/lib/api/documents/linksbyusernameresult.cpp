#include "linksbyusernameresult.h"

#include "guardedxmlreader.h"

#include "hftpxml.h"

#include <QXmlStreamReader>

namespace Hftp {

void LinksByUsernameResult::read(const QByteArray &body)
{
    if (body.size() > xml::kMaxRecordBody)
        return;
    QString *const fields[]
        = { &displayName, &country, &host, &facebookLink, &faqLink, &supportLink, &supportEmail,
              &homePageLink, &upgradeLink, &changeCreditCardLink, &photosHost, &renewSubscriptionLink };
    static const char *const names[]
        = { "displayName", "country", "host", "facebookLink", "faqLink", "supportLink", "supportEmail",
              "homePageLink", "upgradeLink", "changeCreditCardLink", "photosHost", "renewSubscriptionLink" };
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    reader.readNext();
    while (!reader.atEnd() && !reader.hasError()) {
        QString *field = nullptr;
        if (reader.isStartElement()) {
            for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
                if (reader.name() == QLatin1String(names[i]))
                    field = fields[i];
            }
        }
        if (!field) {
            reader.readNext();
            continue;
        }
        // The token after the start element: its text, or nothing for an empty
        // element. That token is looked at again, it may start another field.
        reader.readNext();
        *field = reader.isCharacters() ? reader.text().toString() : QString();
    }
}

} // namespace Hftp
