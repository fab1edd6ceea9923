#include "xmlguard.h"

#include <cstring>

namespace Hftp {
namespace xml {

XmlGuard::XmlGuard(qint64 maxBytes, int maxAttributes)
    : m_maxBytes(maxBytes)
    , m_maxAttributes(maxAttributes)
{
}

void XmlGuard::refuse(const QString &why)
{
    if (m_refusal.isEmpty())
        m_refusal = why;
}

QString XmlGuard::scan(const QByteArray &piece)
{
    if (!m_refusal.isEmpty())
        return m_refusal;
    m_seen += piece.size();
    if (m_seen > m_maxBytes) {
        refuse(QStringLiteral("The document is larger than %1 bytes").arg(m_maxBytes));
        return m_refusal;
    }
    // No UTF-8 document holds a NUL byte; UTF-16 and UTF-32 ones, which the
    // byte scan below cannot read, always do.
    if (std::memchr(piece.constData(), 0, size_t(piece.size()))) {
        refuse(QStringLiteral("The document is not UTF-8"));
        return m_refusal;
    }
    const char *p = piece.constData();
    const char *const end = p + piece.size();
    while (p < end && m_refusal.isEmpty()) {
        if (m_state == State::Text) {
            // Most of a listing is text between elements.
            const void *open = std::memchr(p, '<', size_t(end - p));
            if (!open)
                break;
            p = static_cast<const char *>(open) + 1;
            m_state = State::Open;
            m_markup = 1;
            continue;
        }
        if (++m_markup > kMaxMarkupBytes) {
            refuse(QStringLiteral("A tag, comment or CDATA section is larger than %1 bytes")
                       .arg(kMaxMarkupBytes));
            break;
        }
        step(*p++);
    }
    return m_refusal;
}

void XmlGuard::step(char c)
{
    switch (m_state) {
    case State::Text: // scan() finds the next '<' itself
        break;
    case State::Open:
        if (c == '!') {
            m_state = State::Bang;
        } else if (c == '?') {
            m_state = State::Instruction;
            m_run = 0;
        } else if (c == '/') {
            m_state = State::EndTag;
        } else {
            m_state = State::StartTag;
            m_attributes = 0;
        }
        break;
    case State::Bang:
        if (c == '-') {
            m_state = State::BangDash;
        } else if (c == '[') {
            m_state = State::CData;
            m_run = 0;
        } else {
            // Outside comments and CDATA, "<!" only ever opens a declaration.
            refuse(QStringLiteral("The document carries a declaration (DTD or entity)"));
        }
        break;
    case State::BangDash:
        if (c == '-') {
            m_state = State::Comment;
            m_run = 0;
        } else {
            refuse(QStringLiteral("The document carries a declaration (DTD or entity)"));
        }
        break;
    case State::Comment:
        if (c == '>' && m_run >= 2)
            m_state = State::Text;
        m_run = c == '-' ? m_run + 1 : 0;
        break;
    case State::CData:
        if (c == '>' && m_run >= 2)
            m_state = State::Text;
        m_run = c == ']' ? m_run + 1 : 0;
        break;
    case State::Instruction:
        if (c == '>' && m_run == 1)
            m_state = State::Text;
        m_run = c == '?' ? 1 : 0;
        break;
    case State::EndTag:
        if (c == '>')
            m_state = State::Text;
        break;
    case State::StartTag:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quoted;
        } else if (c == '=') {
            if (++m_attributes > m_maxAttributes)
                refuse(QStringLiteral("An element has more than %1 attributes").arg(m_maxAttributes));
        } else if (c == '>') {
            m_state = State::Text;
        }
        break;
    case State::Quoted:
        if (c == m_quote)
            m_state = State::StartTag;
        break;
    }
}

} // namespace xml
} // namespace Hftp
