#pragma once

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
    enum class State {
        Text,
        Open, // after "<"
        Bang, // after "<!"
        BangDash, // after "<!-"
        Comment,
        CData,
        Declaration, // refused by the guard; skipped to its ">"
        Instruction,
        StartName,
        StartTag, // after the name, among the attributes
        Quoted,
        EndName,
        EndTag // after the name, before ">"
    };

    // True when c ended a piece of markup with no element of the name open.
    bool step(char c);
    // Comments, CDATA and instructions end at a '>' after a run of their mark.
    bool closesAfterRun(char c, char mark, int run);
    void nameChar(char c);
    bool nameMatches() const { return m_matches && m_matched == m_name.size(); }

    QByteArray m_name;
    State m_state = State::Text;
    int m_open = 0;
    // Name being read: how much of it matches m_name so far.
    int m_matched = 0;
    bool m_matches = true;
    // "/" right before the ">" of a start tag: the element is empty.
    bool m_empty = false;
    char m_quote = 0;
    // Run of '-' in a comment, of ']' in CDATA, of '?' in an instruction.
    int m_run = 0;
};

} // namespace xml
} // namespace Hftp
