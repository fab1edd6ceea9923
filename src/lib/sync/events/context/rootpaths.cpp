/*
 * Maps paths between two roots by plain string work, without touching the disk. tailBelow does the
 * checking for rebaseBelow and isBelowRoot, and tells "outside" (a null string) from "the root
 * itself" (empty but not null), so the two must not be merged into one value.
 */
#include "context/rootpaths.h"

#include <QStringList>

namespace HSync {

namespace {

// The part below root; null when the path does not lie at or below it.
QString tailBelow(const QString &root, const QString &path)
{
    // A root of "/" shrinks to length 0, so "/a" still matches, with the tail "a".
    int baseSize = root.size();
    while (baseSize > 0 && root.at(baseSize - 1) == QLatin1Char('/'))
        --baseSize;
    const QStringRef base = root.leftRef(baseSize);
    if (path.size() == baseSize && path.startsWith(base))
        return QStringLiteral("");
    // The slash check keeps "/sync2/a" from counting as below "/sync".
    if (path.size() <= baseSize || !path.startsWith(base) || path.at(baseSize) != QLatin1Char('/'))
        return QString();
    // Component by component, without splitting: a confirmation maps every listed path.
    const int start = baseSize + 1;
    for (int begin = start; begin <= path.size();) {
        int end = path.indexOf(QLatin1Char('/'), begin);
        if (end < 0)
            end = path.size();
        const QStringRef part = path.midRef(begin, end - begin);
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return QString();
        // An empty part is accepted only at the very end, so "/r/a/" passes and "/r/a//b" does
        // not.
        if (part.isEmpty() && end != path.size())
            return QString();
        begin = end + 1;
    }
    const QString tail = path.mid(start);
    return tail.isNull() ? QStringLiteral("") : tail;
}

} // namespace

QString rebaseBelow(const QString &from, const QString &to, const QString &path)
{
    if (from.isEmpty())
        return QString();
    const QString tail = tailBelow(from, path);
    if (tail.isNull())
        return QString();
    QString result = to + QLatin1Char('/') + tail;
    // One pass turns "///" into "//", hence the loop.
    while (result.contains(QLatin1String("//")))
        result.replace(QLatin1String("//"), QLatin1String("/"));
    return result;
}

bool isBelowRoot(const QString &root, const QString &path)
{
    // isEmpty() covers both the null and the empty tail, so the root is not below itself.
    return !root.isEmpty() && !tailBelow(root, path).isEmpty();
}

bool isInsideIgnoringCase(const QString &folder, const QString &path)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return !folder.isEmpty() && path.size() > folder.size() && path.startsWith(prefix, Qt::CaseInsensitive);
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString parentPathOf(const QString &path)
{
    // "/a/b" gives "/a"; "/a" gives an empty string, not "/".
    return path.section(QLatin1Char('/'), 0, -2);
}

} // namespace HSync
