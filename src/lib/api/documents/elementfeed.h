#pragma once

#include "elementboundary.h"
#include "guardedxmlreader.h"

#include <QByteArray>
#include <QLatin1String>
#include <functional>

namespace Hftp {
namespace xml {

// Hands a guarded reader a listing that arrives in pieces ending anywhere,
// holding back the bytes of an unfinished element of one name until its end
// arrives. So every element of that name the reader reaches is whole, and
// its caller reads it on the reader itself: a premature end never falls
// inside one.
class ElementFeed
{
public:
    explicit ElementFeed(QLatin1String name);

    QXmlStreamReader &reader() { return m_reader; }

    // Adds the next piece; readAvailable runs each time the reader got more.
    void read(const QByteArray &data, const std::function<void()> &readAvailable);

private:
    ElementBoundary m_boundary;
    GuardedXmlReader m_reader;
    // Bytes of the element that the last piece ended in.
    QByteArray m_held;
};

} // namespace xml
} // namespace Hftp
