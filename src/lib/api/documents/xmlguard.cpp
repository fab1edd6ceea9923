/*
 * Screens a document's bytes before an XML reader gets them. scan() adds up the size, looks for a
 * NUL byte and runs the lexer, whose callbacks in Checks report through refuse(). Lexer, byte
 * total, attribute count and refusal are members, so the limits hold across pieces, wherever these
 * are cut.
 */
#include "xmlguard.h"

#include <cstring>

namespace Hftp {
namespace xml {

XmlGuard::XmlGuard(qint64 maxBytes, int maxAttributes)
    : m_maxBytes(maxBytes)
    , m_maxAttributes(maxAttributes)
{
}

struct XmlGuard::Checks
{
    XmlGuard *guard;

    bool opened(MarkupLexer::Kind kind)
    {
        if (kind == MarkupLexer::Kind::Declaration) {
            guard->refuse(QStringLiteral("The document carries a declaration (DTD or entity)"));
            return false;
        }
        // The count lives in the guard, not in Checks: each scan() makes a new Checks, while a
        // start tag may go on in the next piece.
        if (kind == MarkupLexer::Kind::StartTag)
            guard->m_attributes = 0;
        return true;
    }
    bool nameByte(char) { return false; }
    bool attribute()
    {
        // Counted before the test: with a limit of 3 the third attribute passes and the fourth is
        // refused.
        if (++guard->m_attributes <= guard->m_maxAttributes)
            return true;
        guard->refuse(QStringLiteral("An element has more than %1 attributes").arg(guard->m_maxAttributes));
        return false;
    }
    bool closed(MarkupLexer::Kind, bool, const char *) { return true; }
};

void XmlGuard::refuse(const QString &why)
{
    // The first reason is kept, and scan() repeats it for later pieces without looking at them.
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
    Checks checks { this };
    const MarkupLexer::Stop stop = m_lexer.scan(piece.constData(), piece.constData() + piece.size(), checks);
    if (stop == MarkupLexer::Stop::TokenTooLarge)
        refuse(
            QStringLiteral("A tag, comment or CDATA section is larger than %1 bytes").arg(kMaxMarkupBytes));
    return m_refusal;
}

} // namespace xml
} // namespace Hftp
