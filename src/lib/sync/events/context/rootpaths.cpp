#include "context/rootpaths.h"

#include <QStringList>

namespace HSync {

namespace {

// The part below root; null when the path does not lie at or below it.
QString tailBelow(const QString &root, const QString &path)
{
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (path == base)
        return QStringLiteral("");
    if (!path.startsWith(base + QLatin1Char('/')))
        return QString();
    const QString tail = path.mid(base.size() + 1);
    const QStringList parts = tail.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return QString();
        if (part.isEmpty() && i != parts.size() - 1)
            return QString();
    }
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
    while (result.contains(QLatin1String("//")))
        result.replace(QLatin1String("//"), QLatin1String("/"));
    return result;
}

bool isBelowRoot(const QString &root, const QString &path)
{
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
    return path.section(QLatin1Char('/'), 0, -2);
}

} // namespace HSync
