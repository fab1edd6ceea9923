#include "elementboundary.h"

#include <cstring>

namespace Hftp {
namespace xml {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

ElementBoundary::ElementBoundary(QLatin1String name)
    : m_name(name.data(), name.size())
{
}

int ElementBoundary::scan(const char *data, int size)
{
    int boundary = -1;
    const char *p = data;
    const char *const end = data + size;
    while (p < end) {
        if (m_state == State::Text) {
            // Most of a listing's bytes outside tags are text.
            const void *open = std::memchr(p, '<', size_t(end - p));
            if (!open)
                break;
            p = static_cast<const char *>(open) + 1;
            m_state = State::Open;
            continue;
        }
        if (!m_matches) {
            // Another element's tag: the rest of its name and, in a start
            // tag, all but quotes and the end go by unexamined.
            if (m_state == State::StartName || m_state == State::EndName) {
                while (p < end && *p != ':' && *p != '>' && *p != '/' && !isSpace(*p))
                    ++p;
            } else if (m_state == State::StartTag) {
                while (p < end && *p != '>' && *p != '"' && *p != '\'')
                    ++p;
            }
            if (p == end)
                break;
        }
        if (m_state == State::Quoted) {
            // Attribute values make up much of a listing's tags.
            const void *close = std::memchr(p, m_quote, size_t(end - p));
            if (!close)
                break;
            p = static_cast<const char *>(close) + 1;
            m_state = State::StartTag;
            continue;
        }
        if (step(*p++))
            boundary = int(p - data);
    }
    if (m_state == State::Text && m_open == 0)
        boundary = size;
    return boundary;
}

void ElementBoundary::nameChar(char c)
{
    if (c == ':') {
        m_matched = 0;
        m_matches = true;
        return;
    }
    m_matches = m_matches && m_matched < m_name.size() && m_name.at(m_matched) == c;
    ++m_matched;
}

bool ElementBoundary::closesAfterRun(char c, char mark, int run)
{
    if (c == '>' && m_run >= run) {
        m_state = State::Text;
        return true;
    }
    m_run = c == mark ? m_run + 1 : 0;
    return false;
}

bool ElementBoundary::step(char c)
{
    switch (m_state) {
    case State::Text: // scan() finds the next '<' itself
        return false;
    case State::Open:
        m_matched = 0;
        m_matches = true;
        if (c == '!') {
            m_state = State::Bang;
        } else if (c == '?') {
            m_state = State::Instruction;
            m_run = 0;
        } else if (c == '/') {
            m_state = State::EndName;
        } else {
            m_state = State::StartName;
            m_empty = false;
            nameChar(c);
        }
        return false;
    case State::Bang:
        m_state = c == '-' ? State::BangDash : c == '[' ? State::CData : State::Declaration;
        m_run = 0;
        return false;
    case State::BangDash:
        m_state = c == '-' ? State::Comment : State::Declaration;
        return false;
    case State::Comment:
        return closesAfterRun(c, '-', 2) && m_open == 0;
    case State::CData:
        return closesAfterRun(c, ']', 2) && m_open == 0;
    case State::Instruction:
        return closesAfterRun(c, '?', 1) && m_open == 0;
    case State::Declaration:
    case State::EndTag:
        break;
    case State::StartName:
        if (!isSpace(c) && c != '/' && c != '>') {
            nameChar(c);
            return false;
        }
        m_state = State::StartTag;
        Q_FALLTHROUGH();
    case State::StartTag:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quoted;
        } else if (c == '>') {
            m_state = State::Text;
            if (nameMatches() && !m_empty)
                ++m_open;
            return m_open == 0;
        }
        m_empty = c == '/';
        return false;
    case State::Quoted: // scan() finds the closing quote itself
        return false;
    case State::EndName:
        if (!isSpace(c) && c != '>') {
            nameChar(c);
            return false;
        }
        if (nameMatches() && m_open > 0)
            --m_open;
        m_state = State::EndTag;
        break;
    }
    // Declaration and end tag: up to their ">".
    if (c != '>')
        return false;
    m_state = State::Text;
    return m_open == 0;
}

} // namespace xml
} // namespace Hftp
