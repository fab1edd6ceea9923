#include "guardedxmlreader.h"

#include "hftpxml.h"

namespace Hftp {
namespace xml {

GuardedXmlReader::GuardedXmlReader(qint64 maxBytes)
    : m_guard(maxBytes, kMaxAttributes)
{
    // Locks the reader to UTF-8: an encoding the document declares (EBCDIC,
    // say) would make the bytes the guard saw stand for other characters.
    QXmlStreamReader::addData(QString());
}

GuardedXmlReader::GuardedXmlReader(const QByteArray &document, qint64 maxBytes)
    : GuardedXmlReader(maxBytes)
{
    addData(document);
}

void GuardedXmlReader::addData(const QByteArray &piece)
{
    if (hasError() && error() != PrematureEndOfDocumentError)
        return;
    const QString refusal = m_guard.scan(piece);
    if (!refusal.isEmpty()) {
        raiseError(refusal);
        return;
    }
    QXmlStreamReader::addData(piece);
}

} // namespace xml
} // namespace Hftp
