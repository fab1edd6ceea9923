#pragma once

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
//
//   scanning --piece fine--> scanning
//      \--declaration / too many attributes / too large--> refused (final)
class XmlGuard
{
public:
    XmlGuard(qint64 maxBytes, int maxAttributes);

    // Empty while the document may go on, else why it is refused.
    QString scan(const QByteArray &piece);

private:
    enum class State {
        Text,
        Open, // after "<"
        Bang, // after "<!"
        BangDash, // after "<!-"
        Comment,
        CData,
        Instruction,
        EndTag,
        StartTag,
        Quoted
    };

    void step(char c);
    void refuse(const QString &why);

    qint64 m_maxBytes;
    int m_maxAttributes;
    qint64 m_seen = 0;
    State m_state = State::Text;
    char m_quote = 0;
    int m_attributes = 0;
    // Run of '-' in a comment, of ']' in CDATA, or a '?' in an instruction.
    int m_run = 0;
    QString m_refusal;
};

} // namespace xml
} // namespace Hftp
