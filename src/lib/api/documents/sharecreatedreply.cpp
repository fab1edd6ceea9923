/*
 * Walks an XML answer to its end and copies the attributes of two known elements into a record, at
 * whatever depth or in whatever order they come.
 */
#include "sharecreatedreply.h"

#include "hftpxml.h"

namespace Hftp {

ShareCreatedReply readShareCreated(QXmlStreamReader &reader)
{
    ShareCreatedReply reply;
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        reader.readNext();
        if (reader.tokenType() == QXmlStreamReader::StartDocument)
            continue;
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const auto take = [&attributes](const char *name, QString &field) {
                // An absent attribute leaves the field as it was, null unless an earlier element
                // set it.
                if (attributes.hasAttribute(QLatin1String(name)))
                    field = attributes.value(QLatin1String(name)).toString();
            };
            if (reader.name() == QLatin1String("sharedFolder")) {
                if (attributes.hasAttribute(QLatin1String("time")))
                    reply.time = xml::readDate(attributes.value(QLatin1String("time")).toString());
                take("uuid", reply.uuid);
                take("title", reply.title);
                take("host", reply.host);
                take("path", reply.path);
            } else if (reader.name() == QLatin1String("webGuiRedirUrl")) {
                take("url", reply.url);
            }
        }
        // Set again after each token, so the last one decides: a late error turns ok back to
        // false, while fields already read keep their values.
        reply.ok = !reader.hasError();
    }
    return reply;
}

} // namespace Hftp
