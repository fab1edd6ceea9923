#pragma once

#include "elementfeed.h"

#include <QByteArray>
#include <QLatin1String>
#include <QXmlStreamReader>
#include <functional>

namespace Hftp {
namespace xml {

// Reads a listing, whole or in pieces that end anywhere, and hands out each
// complete element of one name, wherever it stands in the document.
class ElementReader
{
public:
    // Gets the reader standing on the element's start; reads up to its end.
    // The element was malformed when the reader has an error afterwards.
    using OnElement = std::function<void(QXmlStreamReader &element)>;

    explicit ElementReader(QLatin1String name)
        : m_name(name)
        , m_feed(name)
    {
    }

    // Feeds the next piece; onElement gets each element that the piece
    // completes.
    void read(const QByteArray &data, const OnElement &onElement);

private:
    QLatin1String m_name;
    ElementFeed m_feed;
};

} // namespace xml
} // namespace Hftp
