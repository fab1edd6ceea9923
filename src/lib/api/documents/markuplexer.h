#pragma once

#include <QtGlobal>

#include <cstring>

namespace Hftp {
namespace xml {

// Lexes a document's markup from raw bytes, piece by piece, just far enough
// for the checks that run before an XML reader sees them (XmlGuard,
// ElementBoundary): where each tag, comment, CDATA section, instruction and
// declaration opens and closes, the bytes of a tag's name and a start tag's
// attributes. Text and quoted attribute values are skipped as a reader skips
// them. One token (from its '<' to its '>') longer than the limit stops the
// scan: a reader scans an unfinished token again with every piece.
//
//   text --'<'--> open --'!'--> bang --'-'--> bang-dash --'-'--> comment
//                  |             |--'['--> CDATA      \--other--> declaration
//                  |             \--other--> declaration
//                  |--'?'--> instruction
//                  |--'/'--> end name --> end tag
//                  \--other--> start name --> start tag <--quote--> quoted
//   any token --'>'--> text (a comment and CDATA after "--" / "]]",
//                            an instruction after '?')
//
// The handler's members are called inline, each returns false to stop:
//   bool opened(Kind)       the kind of the token just opened is known
//   bool nameByte(char)     a byte of a tag's name; false skips the rest of
//                           that name part (the next ':' is offered again)
//   bool attribute()        an '=' of a start tag, outside quotes
//   bool closed(Kind, bool empty, const char *after)
//                           the token's '>'; empty for a start tag's "/>"
class MarkupLexer
{
public:
    enum class Kind { StartTag, EndTag, Comment, CData, Instruction, Declaration };
    enum class Stop { EndOfPiece, TokenTooLarge, Handler };

    explicit MarkupLexer(qint64 maxTokenBytes)
        : m_maxToken(maxTokenBytes)
    {
    }

    bool inText() const { return m_state == State::Text; }

    template <typename Handler> Stop scan(const char *p, const char *end, Handler &handler);

private:
    enum class State {
        Text,
        Open,
        Bang,
        BangDash,
        Comment,
        CData,
        Instruction,
        Declaration,
        StartName,
        StartTag,
        Quoted,
        EndName,
        EndTag
    };

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool endsNamePart(char c) { return c == ':' || c == '>' || c == '/' || isSpace(c); }
    static bool startTagStop(char c) { return c == '>' || c == '"' || c == '\'' || c == '=' || c == '/'; }

    // Advances p to the first byte that stops, counting what it passed.
    template <typename Stops> bool skip(const char *&p, const char *end, Stops stops)
    {
        const char *q = p;
        while (q < end && !stops(*q))
            ++q;
        m_token += q - p;
        p = q;
        return m_token <= m_maxToken;
    }

    template <typename Handler> bool step(char c, const char *after, Handler &handler);
    template <typename Handler> bool open(State state, Kind kind, Handler &handler)
    {
        m_state = state;
        m_run = 0;
        return handler.opened(kind);
    }
    // A comment, CDATA section or instruction ends at a '>' after a run of its mark.
    template <typename Handler>
    bool closesAfterRun(char c, char mark, int run, Kind kind, const char *after, Handler &handler)
    {
        if (c == '>' && m_run >= run) {
            m_state = State::Text;
            return handler.closed(kind, false, after);
        }
        m_run = c == mark ? m_run + 1 : 0;
        return true;
    }

    qint64 m_maxToken;
    State m_state = State::Text;
    // Bytes since the '<' that opened the current token.
    qint64 m_token = 0;
    // Run of '-' in a comment, of ']' in CDATA, of '?' in an instruction.
    int m_run = 0;
    char m_quote = 0;
    // The handler still wants the current name part's bytes.
    bool m_wantName = true;
    // The last byte of a start tag was '/'.
    bool m_empty = false;
};

template <typename Handler>
MarkupLexer::Stop MarkupLexer::scan(const char *p, const char *const end, Handler &handler)
{
    while (p < end) {
        switch (m_state) {
        case State::Text: {
            // Most of a document's bytes outside tags are text.
            const void *open = std::memchr(p, '<', size_t(end - p));
            if (!open)
                return Stop::EndOfPiece;
            p = static_cast<const char *>(open) + 1;
            m_state = State::Open;
            m_token = 1;
            continue;
        }
        case State::Quoted: {
            // Attribute values make up much of a listing's tags.
            const void *close = std::memchr(p, m_quote, size_t(end - p));
            const char *to = close ? static_cast<const char *>(close) : end;
            if (!skip(p, to, [](char) { return false; }))
                return Stop::TokenTooLarge;
            if (!close)
                return Stop::EndOfPiece;
            break; // the quote itself is stepped below
        }
        case State::StartName:
        case State::EndName:
            if (!m_wantName && !skip(p, end, endsNamePart))
                return Stop::TokenTooLarge;
            break;
        case State::StartTag: {
            const char *from = p;
            if (!skip(p, end, startTagStop))
                return Stop::TokenTooLarge;
            if (p != from)
                m_empty = false;
            break;
        }
        default:
            break;
        }
        if (p == end)
            return Stop::EndOfPiece;
        if (++m_token > m_maxToken)
            return Stop::TokenTooLarge;
        const char c = *p++;
        if (!step(c, p, handler))
            return Stop::Handler;
    }
    return Stop::EndOfPiece;
}

template <typename Handler> bool MarkupLexer::step(char c, const char *after, Handler &handler)
{
    switch (m_state) {
    case State::Text: // scan() finds the next '<' itself
        return true;
    case State::Open:
        if (c == '!') {
            m_state = State::Bang;
            return true;
        }
        if (c == '?')
            return open(State::Instruction, Kind::Instruction, handler);
        if (c == '/') {
            m_wantName = true;
            return open(State::EndName, Kind::EndTag, handler);
        }
        m_wantName = true;
        m_empty = false;
        if (!open(State::StartName, Kind::StartTag, handler))
            return false;
        return step(c, after, handler);
    case State::Bang:
        if (c == '-') {
            m_state = State::BangDash;
            return true;
        }
        if (c == '[')
            return open(State::CData, Kind::CData, handler);
        // Outside comments and CDATA, "<!" only ever opens a declaration.
        return open(State::Declaration, Kind::Declaration, handler);
    case State::BangDash:
        if (c == '-')
            return open(State::Comment, Kind::Comment, handler);
        return open(State::Declaration, Kind::Declaration, handler);
    case State::Comment:
        return closesAfterRun(c, '-', 2, Kind::Comment, after, handler);
    case State::CData:
        return closesAfterRun(c, ']', 2, Kind::CData, after, handler);
    case State::Instruction:
        return closesAfterRun(c, '?', 1, Kind::Instruction, after, handler);
    case State::Declaration:
        if (c != '>')
            return true;
        m_state = State::Text;
        return handler.closed(Kind::Declaration, false, after);
    case State::StartName:
        if (!isSpace(c) && c != '/' && c != '>') {
            if (m_wantName || c == ':')
                m_wantName = handler.nameByte(c);
            return true;
        }
        m_state = State::StartTag;
        Q_FALLTHROUGH();
    case State::StartTag:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quoted;
        } else if (c == '=') {
            if (!handler.attribute())
                return false;
        } else if (c == '>') {
            m_state = State::Text;
            return handler.closed(Kind::StartTag, m_empty, after);
        }
        m_empty = c == '/';
        return true;
    case State::Quoted: // scan() finds the closing quote itself
        m_state = State::StartTag;
        m_empty = false;
        return true;
    case State::EndName:
        if (!isSpace(c) && c != '>') {
            if (m_wantName || c == ':')
                m_wantName = handler.nameByte(c);
            return true;
        }
        m_state = State::EndTag;
        Q_FALLTHROUGH();
    case State::EndTag:
        if (c != '>')
            return true;
        m_state = State::Text;
        return handler.closed(Kind::EndTag, false, after);
    }
    return true;
}

} // namespace xml
} // namespace Hftp
