#include "serviceerror.h"

#include <QXmlStreamReader>

namespace HFTP {

ServiceError ServiceError::read(QXmlStreamReader &reader)
{
    ServiceError result;
    bool haveCode = false;
    bool advance = true;
    while (!reader.atEnd() && !reader.hasError()) {
        if (advance)
            reader.readNext();
        advance = true;
        if (!reader.isStartElement())
            continue;
        const QString name = reader.name().toString();
        reader.readNext();
        // A child element right after its parent's start is read in turn.
        advance = !reader.isStartElement();
        const QString text = reader.isCharacters() ? reader.text().toString() : QString();
        if (name == QLatin1String("responseCode")) {
            bool ok = false;
            result.responseCode = text.trimmed().toInt(&ok, 10);
            if (!ok)
                return result;
            haveCode = true;
        } else if (name == QLatin1String("errorId")) {
            result.errorId = text;
        } else if (name == QLatin1String("message")) {
            result.message = text;
        }
    }
    // Without a responseCode the body is no error answer of the service.
    result.valid = !reader.hasError() && haveCode;
    return result;
}

QString ServiceError::describe() const
{
    if (!valid)
        return QStringLiteral("Invalid Error");
    return QStringLiteral("%1 - %2 - %3").arg(responseCode).arg(errorId, message);
}

} // namespace HFTP
