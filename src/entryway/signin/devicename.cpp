#include "devicename.h"

namespace entryway {

namespace {

const QString &forbidden()
{
    static const QString chars = QStringLiteral("|<>\\:/?");
    return chars;
}

} // namespace

std::optional<QString> sanitize_device_name(const QString &text)
{
    QString name = text;
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // Counted on what is sent, so blanks cannot make up a short name.
    if (name.size() < 4 || name.size() > 64)
        return std::nullopt;
    for (const QChar c : name) {
        if (forbidden().contains(c) || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return name;
}

QString forbidden_device_name_chars()
{
    QString list;
    for (const QChar c : forbidden()) {
        if (!list.isEmpty())
            list += QLatin1Char(' ');
        list += c;
    }
    return list;
}

} // namespace entryway
