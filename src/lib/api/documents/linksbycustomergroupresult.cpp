/*
 * Picks a brand's web links out of a reply by matching element names against a table of fields. A
 * start element selects the target field, and later character data fills it if it is still empty.
 * Since filled fields are skipped, a second read into the same object keeps the earlier values.
 */
#include "linksbycustomergroupresult.h"

#include "guardedxmlreader.h"

#include "hftpxml.h"

#include <QXmlStreamReader>

namespace Hftp {

void LinksByCustomerGroupResult::read(const QByteArray &body)
{
    // An oversized body leaves all fields as they were.
    if (body.size() > xml::kMaxRecordBody)
        return;
    // Paired with names by index: a new link needs the same position in both arrays.
    QString *const fields[] = { &displayName, &country, &host, &facebookLink, &faqLink, &supportLink,
        &homePageLink, &upgradeLink, &forgotPasswordURL, &changeCreditCardLink };
    static const char *const names[] = { "displayName", "country", "host", "facebookLink", "faqLink",
        "supportLink", "homePageLink", "upgradeLink", "forgotPasswordURL", "changeCreditCardLink" };
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    QString *field = nullptr;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Deselect first, so that text inside an unlisted element does not land in the
            // previous field.
            field = nullptr;
            for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
                if (reader.name() == QLatin1String(names[i]))
                    field = fields[i];
            }
        } else if (reader.isCharacters() && field && field->isEmpty()) {
            // Layout whitespace after an element is no value: it would block
            // the real value of a later element of the same name.
            if (!reader.isWhitespace())
                *field = reader.text().toString();
        }
    }
}

} // namespace Hftp
