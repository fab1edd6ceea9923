#include "elementboundary.h"

#include <limits>

namespace Hftp {
namespace xml {

// Counts the open elements of the name; every token that closes with none
// open is a boundary.
struct ElementBoundary::Counter
{
    ElementBoundary *self;
    const char *data;
    int boundary;

    bool opened(MarkupLexer::Kind)
    {
        self->m_matched = 0;
        self->m_matches = true;
        return true;
    }
    bool nameByte(char c)
    {
        // A prefix ("x:") does not count: the local name starts again.
        if (c == ':') {
            self->m_matched = 0;
            self->m_matches = true;
            return true;
        }
        const QByteArray &name = self->m_name;
        self->m_matches = self->m_matches && self->m_matched < name.size() && name.at(self->m_matched) == c;
        ++self->m_matched;
        return self->m_matches;
    }
    bool attribute() { return true; }
    bool closed(MarkupLexer::Kind kind, bool empty, const char *after)
    {
        const bool named = self->m_matches && self->m_matched == self->m_name.size();
        if (named && kind == MarkupLexer::Kind::StartTag && !empty)
            ++self->m_open;
        else if (named && kind == MarkupLexer::Kind::EndTag && self->m_open > 0)
            --self->m_open;
        if (self->m_open == 0)
            boundary = int(after - data);
        return true;
    }
};

ElementBoundary::ElementBoundary(QLatin1String name)
    // Linear in the bytes: the guard behind it refuses an oversized token.
    : m_lexer(std::numeric_limits<qint64>::max())
    , m_name(name.data(), name.size())
{
}

int ElementBoundary::scan(const char *data, int size)
{
    Counter counter { this, data, -1 };
    m_lexer.scan(data, data + size, counter);
    if (m_lexer.inText() && m_open == 0)
        return size;
    return counter.boundary;
}

} // namespace xml
} // namespace Hftp
