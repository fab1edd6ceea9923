#pragma once

#include "markuplexer.h"

#include <QByteArray>
#include <QString>

namespace Hftp {
namespace xml {

// Looks at a document's bytes, piece by piece, before an XML reader parses
// them, and refuses what the service never sends but a hostile body can use
// to exhaust the client: any declaration ("<!DOCTYPE", "<!ENTITY", ...),
// which the reader would expand without bound; an element with very many
// attributes, which the reader checks in quadratic time; and more bytes than
// the document kind may hold; and any document that is not UTF-8 (the scan
// reads bytes as UTF-8 would). Comments, CDATA sections and quoted attribute
// values are skipped as the reader would, so their content never counts.
// One markup token (a tag, comment, CDATA section or instruction) is bounded
// too: the reader scans an unfinished token again with every piece, so a
// token of many megabytes fed in pieces would cost time in its square.
//
//   scanning --piece fine--> scanning
//      \--declaration / too many attributes / too large--> refused (final)
class XmlGuard
{
public:
    XmlGuard(qint64 maxBytes, int maxAttributes);

    // No tag, comment, CDATA section or instruction of the service is larger.
    static constexpr qint64 kMaxMarkupBytes = 1 << 20;

    // Empty while the document may go on, else why it is refused.
    QString scan(const QByteArray &piece);

private:
    struct Checks;
    void refuse(const QString &why);

    qint64 m_maxBytes;
    int m_maxAttributes;
    qint64 m_seen = 0;
    MarkupLexer m_lexer { kMaxMarkupBytes };
    int m_attributes = 0;
    QString m_refusal;
};

} // namespace xml
} // namespace Hftp
