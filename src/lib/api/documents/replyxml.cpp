/*
 * Checks reply bodies and hands one wanted element to a caller's function. A body is parsed to its
 * end first and then again up to that element, so no record is taken from a reply that breaks off
 * further on.
 */
#include "replyxml.h"

#include "guardedxmlreader.h"
#include "hftpxml.h"

namespace Hftp::replyxml {

bool isBlank(const QByteArray &body)
{
    return body.trimmed().isEmpty();
}

bool isWellFormed(const QByteArray &body, qint64 maxBytes)
{
    Hftp::xml::GuardedXmlReader reader(body, maxBytes);
    // An error also makes atEnd() true, so a broken body ends the loop.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

Error readElement(
    const QByteArray &body, const QString &element, const std::function<void(QXmlStreamReader &)> &read)
{
    if (!isWellFormed(body, xml::kMaxListingBody))
        return Error(Error::XmlError, QStringLiteral("The reply is not a well-formed document"));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxListingBody);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == element) {
            read(reader);
            return Error();
        }
    }
    return Error(Error::XmlError, QStringLiteral("The reply holds no %1 element").arg(element));
}

} // namespace Hftp::replyxml
