#pragma once

#include "guardedxmlreader.h"

#include <QByteArray>

// The guarded reader over a whole reply, fed to the parser piece by piece as
// the readers ask for tokens, so the parser never holds a decoded copy of a
// large listing. Every reader of the listing records takes its tokens through
// next(), which adds the following piece when the parser runs out.
class ListingReader : public Hftp::xml::GuardedXmlReader
{
public:
    explicit ListingReader(const QByteArray &body, int pieceBytes = 64 * 1024);

    // readNext(), refilled across the pieces of the body.
    TokenType next();

private:
    QByteArray m_body;
    int m_piece;
    int m_offset = 0;
};
