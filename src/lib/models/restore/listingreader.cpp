/*
 * Hands a reply to the XML parser piece by piece, adding more when the parser runs out of input.
 */
#include "listingreader.h"

#include "hftpxml.h"

ListingReader::ListingReader(const QByteArray &body, int pieceBytes)
    : GuardedXmlReader(Hftp::xml::kMaxListingBody)
    , m_body(body)
    , m_piece(qMax(1, pieceBytes))
{
}

QXmlStreamReader::TokenType ListingReader::next()
{
    for (;;) {
        const TokenType token = readNext();
        // Running out of input is passed on as an error once the whole body has been handed over;
        // before that, the next piece is added and reading resumes.
        if (error() != PrematureEndOfDocumentError || m_offset >= m_body.size())
            return token;
        const int size = qMin(m_piece, m_body.size() - m_offset);
        addData(m_body.mid(m_offset, size));
        m_offset += size;
    }
}
