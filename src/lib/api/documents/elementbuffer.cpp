#include "elementbuffer.h"

namespace Hftp {
namespace xml {

bool ElementBuffer::add(const QXmlStreamReader &reader)
{
    if (!m_writer) {
        m_xml.clear();
        m_writer = std::make_unique<QXmlStreamWriter>(&m_xml);
    }
    if (reader.isStartElement())
        ++m_depth;
    else if (reader.isEndElement())
        --m_depth;
    m_writer->writeCurrentToken(reader);
    return m_depth == 0;
}

std::unique_ptr<QXmlStreamReader> ElementBuffer::take()
{
    m_writer.reset();
    m_depth = 0;
    // The tokens were written by our writer from a guarded document: no declarations.
    auto reader = std::make_unique<QXmlStreamReader>(m_xml);
    m_xml.clear();
    reader->readNextStartElement();
    return reader;
}

} // namespace xml
} // namespace Hftp
