#pragma once

#include "elementbuffer.h"
#include "guardedxmlreader.h"
#include "hftpxml.h"

#include <QByteArray>
#include <QLatin1String>
#include <functional>

namespace Hftp {
namespace xml {

// Reads a listing, whole or in pieces that end anywhere, and hands out each
// complete element of one name, wherever it stands in the document.
class ElementReader
{
public:
    using OnElement = std::function<void(QXmlStreamReader &element)>;

    explicit ElementReader(QLatin1String name)
        : m_name(name)
    {
    }

    // Feeds the next piece; onElement gets a reader standing on each element
    // that the piece completes.
    void read(const QByteArray &data, const OnElement &onElement);

private:
    void readAvailable(const OnElement &onElement);

    QLatin1String m_name;
    GuardedXmlReader m_reader { kMaxListingBody };
    // The element that the last piece ended in.
    ElementBuffer m_element;
};

} // namespace xml
} // namespace Hftp
