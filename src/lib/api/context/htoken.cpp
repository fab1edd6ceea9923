/*
 * Picks two text fields out of an XML document, at whatever depth they stand, and skips the rest.
 */
#include "htoken.h"

#include <QXmlStreamReader>

HToken HToken::fromXml(QXmlStreamReader &reader)
{
    HToken result;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        QString *field = name == QLatin1String("authToken") ? &result.token
            : name == QLatin1String("username")             ? &result.username
                                                            : nullptr;
        if (!field)
            continue;
        if (reader.readNext() == QXmlStreamReader::Characters)
            *field = reader.text().toString();
    }
    // Says only that the XML was read without error: the token can still be empty, so a caller
    // that needs one must check it too.
    result.valid = !reader.hasError();
    return result;
}
