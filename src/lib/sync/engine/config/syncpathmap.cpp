/*
 * Translates a path below one root into the matching path below the other: relativePath cuts off
 * the first root and checks what is left, join puts that part behind the second root. A refusal in
 * the first step travels on as a null string, so one null test after join covers both steps. An
 * empty but non-null relative part means the root itself, and the two must stay distinct.
 */
#include "config/syncpathmap.h"

#include "logger.h"
#include "pathcase.h"

#include <QStringList>
#include <QVector>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HSD"));
    return logger;
}

QString joinedPrefix(const QString &root)
{
    // The root "/" already ends in the separator; a second one would give "//", which no path
    // below the root starts with.
    return root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
}

} // namespace

SyncPathMap::SyncPathMap(const QString &remoteRoot, const QString &localRoot)
    : m_remote(trimmedRoot(remoteRoot))
    , m_local(trimmedRoot(localRoot))
{
}

QString SyncPathMap::trimmedRoot(const QString &root)
{
    QString trimmed = root;
    // Stopping at one character lets "/" survive, while "/a//" becomes "/a".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed;
}

bool SyncPathMap::isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // A backslash separates folders on Windows, so a remote name holding one could reach into
        // another folder there.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.isNull()
            || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString SyncPathMap::relativePath(const QString &root, const QString &path, Qt::CaseSensitivity cs)
{
    if (root.isEmpty() || path.isEmpty())
        return QString();
    const QString base = trimmedRoot(root);
    QString relative;
    if (path.compare(base, cs) == 0) {
        // Must be empty without being null, since join and the contains methods take null as
        // refused.
        relative = QStringLiteral("");
    } else {
        const QString prefix = joinedPrefix(base);
        // Because the prefix ends in "/", the root "/a" does not take in "/ab/c". "/a/" is refused
        // too: it is no longer than the prefix, so no name follows the slash.
        if (path.size() <= prefix.size() || !path.startsWith(prefix, cs))
            return QString();
        relative = path.mid(prefix.size());
        const QVector<QStringRef> parts = relative.splitRef(QLatin1Char('/'));
        // The split keeps empty parts, so "x//y" and "x/" are refused just as "x/../y" is.
        for (const QStringRef &part : parts) {
            if (!isPlainName(part.toString()))
                return QString();
        }
    }
    return relative;
}

QString SyncPathMap::join(const QString &root, const QString &relative, Qt::CaseSensitivity cs)
{
    if (root.isEmpty() || relative.isNull())
        return QString();
    const QString base = trimmedRoot(root);
    if (relative.isEmpty())
        return base;
    const QString joined = joinedPrefix(base) + relative;
    // The relative part was checked name by name; check the result the same
    // way so that nothing a later edit lets through can leave the root.
    if (relativePath(base, joined, cs) != relative)
        return QString();
    return joined;
}

QString SyncPathMap::localPathFor(const QString &remotePath) const
{
    // With the roots "/r" and "/home/u/s", "/r/a/b" is cut to "a/b" and joined to "/home/u/s/a/b".
    // Each step uses the case rule of the side it works on.
    const QString relative = relativePath(m_remote, remotePath, Qt::CaseSensitive);
    const QString local = join(m_local, relative, platform::pathCaseSensitivity());
    if (local.isNull())
        log().warn(QStringLiteral("Refused remote path %1: not inside %2").arg(remotePath, m_remote));
    return local;
}

QString SyncPathMap::remotePathFor(const QString &localPath) const
{
    const QString relative = relativePath(m_local, localPath, platform::pathCaseSensitivity());
    const QString remote = join(m_remote, relative, Qt::CaseSensitive);
    if (remote.isNull())
        log().warn(QStringLiteral("Refused local path %1: not inside %2").arg(localPath, m_local));
    return remote;
}

bool SyncPathMap::containsRemote(const QString &remotePath) const
{
    return !relativePath(m_remote, remotePath, Qt::CaseSensitive).isNull();
}

bool SyncPathMap::containsLocal(const QString &localPath) const
{
    return !relativePath(m_local, localPath, platform::pathCaseSensitivity()).isNull();
}

} // namespace HSync
