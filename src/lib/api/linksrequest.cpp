/*
 * Gives the links requests their name check, query, header and a test that the reply is
 * well-formed.
 */
#include "linksrequest.h"

#include "whitelabel.h"

#include <QXmlStreamReader>

namespace Hftp::linksrequest {

bool isSafeSegment(const QString &name)
{
    // Dots are refused as a whole name only: ".." fails, "a..b" passes.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    return true;
}

QHash<QString, QString> query()
{
    return { { QStringLiteral("APIKEY"), WhiteLabel::instance()->linksApiKey() } };
}

void setHeaders(QNetworkRequest &request)
{
    request.setRawHeader("Accept", "application/xml");
}

Error checkDocument(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    // Reads to the end and drops the tokens, since an error may lie anywhere; an empty body fails
    // as well.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return Error(
            Error::XmlError, QStringLiteral("Unreadable links document: %1").arg(reader.errorString()));
    return Error();
}

} // namespace Hftp::linksrequest
