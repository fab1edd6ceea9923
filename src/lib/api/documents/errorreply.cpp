#include "errorreply.h"

#include "guardedxmlreader.h"

#include "hftpxml.h"

namespace {

const QString kParseError = QStringLiteral("client-xml-parse-error");

// Unlike the record readers, a field takes whatever token follows its start
// element, so an empty element gives an empty text.
QString nextText(QXmlStreamReader &reader)
{
    reader.readNext();
    return reader.text().toString();
}

} // namespace

ErrorReply::ErrorReply(QXmlStreamReader &reader)
{
    Hftp::xml::readRecord(reader, QLatin1String("error"), [this, &reader](const QStringRef &name) {
        if (name == QLatin1String("code"))
            code = Hftp::xml::toInt(nextText(reader));
        else if (name == QLatin1String("message"))
            message = nextText(reader);
        else if (name == QLatin1String("reason"))
            reason = nextText(reader);
        else if (name == QLatin1String("hostname"))
            hostname = nextText(reader);
        else if (name == QLatin1String("x-id"))
            xId = nextText(reader);
        else if (name == QLatin1String("cause"))
            cause = nextText(reader);
    });
    if (reader.hasError()) {
        code = 0;
        reason = kParseError;
        message = reader.errorString();
    }
}

ErrorReply ErrorReply::read(const QByteArray &body)
{
    // No body at all is no error document, not a broken one.
    if (body.trimmed().isEmpty())
        return ErrorReply();
    if (body.size() > Hftp::xml::kMaxRecordBody) {
        ErrorReply reply;
        reply.reason = kParseError;
        reply.message = QStringLiteral("Error document too large (%1 bytes)").arg(body.size());
        return reply;
    }
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    return ErrorReply(reader);
}
