#pragma once

#include "xmlguard.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace Hftp {
namespace xml {

// A stream reader that hands every piece to an XmlGuard before parsing it. A
// refused piece never reaches the parser: the reader stops with a CustomError
// that tells why, so callers fail as on any malformed document. The reader
// reads UTF-8 only, whatever encoding a document declares.
class GuardedXmlReader : public QXmlStreamReader
{
public:
    explicit GuardedXmlReader(qint64 maxBytes);
    GuardedXmlReader(const QByteArray &document, qint64 maxBytes);

    // Hides QXmlStreamReader::addData, so nothing reaches the parser unchecked.
    void addData(const QByteArray &piece);

private:
    XmlGuard m_guard;
};

} // namespace xml
} // namespace Hftp
