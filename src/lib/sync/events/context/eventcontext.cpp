/*
 * Maps paths between the local and the remote root, and holds the process's current context in one
 * static pointer that is empty until set. Both directions cut the root off with tailBelow and put
 * the tail under the other root, so a rejected path comes back as a null string.
 */
#include "context/eventcontext.h"

#include <QDir>
#include <QStringList>

namespace HSync {

namespace {

EventContextPtr &holder()
{
    static EventContextPtr context;
    return context;
}

// The path below root, component by component: no "." or ".." parts, no
// empty parts but a trailing one. Null when the path is not below root.
QString tailBelow(const QString &root, const QString &path)
{
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Empty but not null: the root itself is a valid path, while null means rejected.
    if (path == base)
        return QStringLiteral("");
    // The added separator keeps /a/bc from counting as below /a/b.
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

QString rebase(const QString &from, const QString &to, const QString &path)
{
    const QString tail = tailBelow(from, path);
    if (tail.isNull())
        return QString();
    QString result = to + QLatin1Char('/') + tail;
    // One pass only halves a run of slashes, so it repeats until none is left.
    while (result.contains(QLatin1String("//")))
        result.replace(QLatin1String("//"), QLatin1String("/"));
    return result;
}

} // namespace

QString EventContext::localPathFor(const QString &remotePath) const
{
    return rebase(remoteRoot, localRoot, remotePath);
}

QString EventContext::remotePathFor(const QString &localPath) const
{
    return rebase(localRoot, remoteRoot, localPath);
}

bool EventContext::isBelowLocalRoot(const QString &localPath) const
{
    const QString tail = tailBelow(localRoot, localPath);
    // Null and empty both count as empty here, so the root is not below itself.
    return !tail.isEmpty();
}

EventContextPtr currentEventContext()
{
    return holder();
}

void setCurrentEventContext(const EventContextPtr &context)
{
    holder() = context;
}

} // namespace HSync
