#include "elementreader.h"

namespace Hftp {
namespace xml {

void ElementReader::read(const QByteArray &data, const OnElement &onElement)
{
    forEachSlice(data, [this, &onElement](const QByteArray &slice) {
        m_reader.addData(slice);
        readAvailable(onElement);
    });
}

void ElementReader::readAvailable(const OnElement &onElement)
{
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        // The end of a piece (premature end) or a broken document.
        if (token == QXmlStreamReader::Invalid)
            return;
        const bool starts = token == QXmlStreamReader::StartElement && m_reader.name() == m_name;
        if ((m_element.isCollecting() || starts) && m_element.add(m_reader))
            onElement(*m_element.take());
    }
}

} // namespace xml
} // namespace Hftp
