#include "filters/pathnames.h"

namespace {

const char *const kReservedNames[] = { "con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5",
    "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9" };

const char kIllegalCharacters[] = { ':', '?', '*', '<', '"', '>', '|', '\\' };

} // namespace

bool hasReservedName(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    for (const char *reserved : kReservedNames) {
        const QLatin1String word(reserved);
        if (name.compare(word, Qt::CaseInsensitive) == 0
            || (name.startsWith(word, Qt::CaseInsensitive) && name.size() > word.size()
                && name.at(word.size()) == QLatin1Char('.')))
            return true;
    }
    return false;
}

bool hasIllegalCharacter(const QString &path)
{
    for (const char c : kIllegalCharacters) {
        if (path.contains(QLatin1Char(c)))
            return true;
    }
    return false;
}
