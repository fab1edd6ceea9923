#include "filters/pathnames.h"

namespace {

// Asked of every name of every pass over a tree: one look at each character,
// no copy of the name.
const char *const kReservedNames[] = { "con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5",
    "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9" };

// The word at the start of name, ignoring case as QString::compare does.
bool startsWithWord(QStringView name, const char *word)
{
    int i = 0;
    for (; word[i]; ++i) {
        if (i >= name.size() || name.at(i).toCaseFolded() != QLatin1Char(word[i]))
            return false;
    }
    return name.size() == i || name.at(i) == QLatin1Char('.');
}

} // namespace

bool hasReservedName(QStringView path)
{
    const QStringView name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The shortest is three letters.
    if (name.size() < 3)
        return false;
    for (const char *reserved : kReservedNames) {
        if (startsWithWord(name, reserved))
            return true;
    }
    return false;
}

bool hasIllegalCharacter(QStringView path)
{
    for (const QChar c : path) {
        switch (c.unicode()) {
        case ':':
        case '?':
        case '*':
        case '<':
        case '"':
        case '>':
        case '|':
        case '\\':
            return true;
        default:
            break;
        }
    }
    return false;
}
