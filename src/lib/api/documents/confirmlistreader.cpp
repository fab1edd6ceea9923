/*
 * Turns XML bytes that arrive in pieces into entries of a store. feed() adds a piece and consumes
 * tokens until they run out; the open element names, the text so far and the half-filled entry
 * live in members, so the next call resumes in mid-element. finish() is meant for after the last
 * piece and tells whether the document was complete.
 */
#include "confirmlistreader.h"

#include "confirmfilestore.h"

namespace Hftp {

ConfirmListReader::ConfirmListReader(std::shared_ptr<ConfirmfileStore> store)
    : m_store(std::move(store))
    , m_current(std::make_shared<ConfirmFile>())
{
}

void ConfirmListReader::feed(const QByteArray &bytes)
{
    if (m_failed)
        return;
    // Blank pieces do not count as data, so a list of nothing but whitespace finishes without an
    // error.
    if (!bytes.trimmed().isEmpty())
        m_sawData = true;
    m_reader.addData(bytes);
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        switch (token) {
        case QXmlStreamReader::Invalid:
            // A premature end only means that this piece is used up, and reading goes on with the
            // next one. Any other error is final, and later pieces are ignored.
            if (m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                m_failed = true;
            return;
        case QXmlStreamReader::StartElement:
            m_elements.append(m_reader.name().toString());
            m_text.clear();
            if (m_reader.name() == QLatin1String("File")) {
                bool ok = false;
                const qint64 deleted = m_reader.attributes().value(QLatin1String("deleted")).toLongLong(&ok);
                // A missing or non-numeric attribute leaves ok false, and "0" fails the second
                // test, so only a positive number such as "1" marks the entry.
                if (ok && deleted > 0)
                    m_current->deleted = true;
            }
            break;
        case QXmlStreamReader::Characters:
            // Text may come in several tokens; it is taken when its element ends.
            m_text.append(m_reader.text());
            break;
        case QXmlStreamReader::EndElement:
            if (!m_elements.isEmpty()) {
                const QString &inner = m_elements.constLast();
                if (inner == QLatin1String("size")) {
                    m_current->size = m_text.toLongLong();
                } else if (inner == QLatin1String("md5")) {
                    m_current->checksum = m_text;
                } else if (inner == QLatin1String("path")) {
                    m_current->path = m_text;
                } else if (inner == QLatin1String("File")) {
                    m_store->add(m_current);
                    // The store shares ownership of the entry just added, so filling the same
                    // object again would overwrite it.
                    m_current = std::make_shared<ConfirmFile>();
                }
                // Removed last, because inner refers to this list element.
                m_elements.removeLast();
            }
            m_text.clear();
            break;
        default:
            break;
        }
    }
}

Error ConfirmListReader::finish() const
{
    if (m_failed)
        return Error(
            Error::XmlError, QStringLiteral("Unreadable confirmation list: %1").arg(m_reader.errorString()));
    if (m_sawData && m_reader.tokenType() != QXmlStreamReader::EndDocument)
        return Error(Error::XmlError, QStringLiteral("Confirmation list cut short"));
    return Error();
}

} // namespace Hftp
