/*
 * Treats the newline as the end of a line, not as a separator, so "a\nb\n" is read as two lines
 * and written back unchanged.
 */
#include "linefile.h"

#include "wholefile.h"

#include <QFile>

namespace platform {

LineFileRead readLines(const QString &path, qint64 maxBytes, QByteArrayList *lines, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return LineFileRead::Unreadable;
    }
    if (file.size() > maxBytes)
        return LineFileRead::TooLarge;
    // A file that grows while it is read is bounded too.
    const QByteArray content = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return LineFileRead::Unreadable;
    }
    // One byte more than the bound was asked for: with a bound of 10, an eleventh byte here proves
    // the file too large.
    if (content.size() > maxBytes)
        return LineFileRead::TooLarge;
    *lines = content.split('\n');
    // An empty file splits into one empty piece, which goes too and leaves no lines.
    if (!lines->isEmpty() && lines->last().isEmpty())
        lines->removeLast();
    return LineFileRead::Read;
}

bool writeLines(const QString &path, const QByteArrayList &lines, QString *error)
{
    QByteArray content;
    for (const QByteArray &line : lines)
        content += line + '\n';
    return writeWholeFile(path, content, error);
}

} // namespace platform
