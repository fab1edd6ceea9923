#pragma once

#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <memory>

namespace Hftp {
namespace xml {

// Gathers the tokens of one element while a document arrives in pieces, so
// the element is read once and whole, whatever piece boundary it straddles.
//
//   idle --add(start element)--> collecting --add(its end element)--> done
//     ^                                                                |
//     +--------------------------- take() -----------------------------+
class ElementBuffer
{
public:
    bool isCollecting() const { return m_depth > 0; }

    // Adds the reader's current token (the first one must be the element's
    // start); true when it completed the element.
    bool add(const QXmlStreamReader &reader);

    // A reader over the whole element, standing on its start element.
    // Collecting starts over with the next add().
    std::unique_ptr<QXmlStreamReader> take();

private:
    int m_depth = 0;
    QByteArray m_xml;
    std::unique_ptr<QXmlStreamWriter> m_writer;
};

} // namespace xml
} // namespace Hftp
