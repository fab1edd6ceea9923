/*
 * Computes with paths as strings split at "/"; topMissingAncestor also asks the disk which folders
 * exist. outermostPaths rests on pathAndParents, whose walk up from a path stops by length at the
 * root. The functions keep no state between calls.
 */
#include "db/syncpaths.h"

#include "config/syncpathmap.h"
#include "logger.h"
#include "pathcase.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace HSync {

QString rebasePath(const QString &oldRoot, const QString &newRoot, const QString &path)
{
    const Qt::CaseSensitivity cs = platform::pathCaseSensitivity();
    const QString rebased = SyncPathMap::join(newRoot, SyncPathMap::relativePath(oldRoot, path, cs), cs);
    if (rebased.isNull()) {
        static const hlog::Logger &log = hlog::logger(QStringLiteral("HSD"));
        log.warn(QStringLiteral("Refused to move %1 from %2 to %3").arg(path, oldRoot, newRoot));
    }
    return rebased;
}

QSet<QString> pathAndParents(const QString &path, const QString &root)
{
    QSet<QString> result;
    QString current = path;
    // Only lengths are compared, so path must lie under root. With root "/a", "/a/b/c" gives
    // "/a/b/c" and "/a/b".
    while (current.size() > root.size()) {
        result.insert(current);
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        current.truncate(slash);
    }
    return result;
}

QSet<QString> outermostPaths(const QSet<QString> &paths, const QString &root)
{
    QStringList sorted(paths.cbegin(), paths.cend());
    // Shorter paths come first, so a folder is in result before anything below it is tested.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    QSet<QString> result;
    for (const QString &path : qAsConst(sorted)) {
        if (!pathAndParents(path, root).intersects(result))
            result.insert(path);
    }
    return result;
}

QString topMissingAncestor(const QString &path)
{
    QString current = path;
    // The path itself is not tested. If only "/a" exists, "/a/b/c" steps up to "/a/b", whose
    // parent exists, and that is returned.
    for (;;) {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        const QString parent = current.left(slash);
        // "/x" has the file-system root as its parent.
        if (QFileInfo::exists(parent.isEmpty() ? QStringLiteral("/") : parent))
            return current;
        current = parent;
    }
}

} // namespace HSync
