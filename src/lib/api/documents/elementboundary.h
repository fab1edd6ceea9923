#pragma once

#include "markuplexer.h"

#include <QByteArray>
#include <QLatin1String>

namespace Hftp {
namespace xml {

// Finds, in a document's bytes arriving piece by piece, the points where no
// element of one name is open: a reader handed the bytes up to such a point
// holds every element of that name it has started whole. Comments, CDATA
// sections, instructions and quoted attribute values are skipped as a reader
// skips them; a prefixed name ("x:file") counts by its local part, as the
// reader's name() gives it.
//
//   text --'<'--> markup (tag, comment, CDATA, instruction) --'>'--> text
//                 a start tag of the name opens one, its end tag closes one
class ElementBoundary
{
public:
    explicit ElementBoundary(QLatin1String name);

    // Scans the next piece; the offset in it just past its last such point,
    // or -1 when an element of the name stays open all through the piece.
    int scan(const char *data, int size);

private:
    struct Counter;

    MarkupLexer m_lexer;
    QByteArray m_name;
    int m_open = 0;
    // Name being read: how much of it matches m_name so far.
    int m_matched = 0;
    bool m_matches = true;
};

} // namespace xml
} // namespace Hftp
