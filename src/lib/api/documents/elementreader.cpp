#include "elementreader.h"

namespace Hftp {
namespace xml {

void ElementReader::read(const QByteArray &data, const OnElement &onElement)
{
    QXmlStreamReader &reader = m_feed.reader();
    m_feed.read(data, [this, &reader, &onElement] {
        // Invalid: the end of what arrived so far, or a broken document.
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
            if (reader.isStartElement() && reader.name() == m_name)
                onElement(reader);
        }
    });
}

} // namespace xml
} // namespace Hftp
