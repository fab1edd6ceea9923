#include "confirm/pathindex.h"

namespace HSync {

PathIndex::PathIndex(Qt::CaseSensitivity sensitivity)
    : mSensitivity(sensitivity)
{
}

// Simple case folding maps each UTF-16 unit to one unit, so a prefix of
// the key is the key of the prefix.
QString PathIndex::key(const QString &path) const
{
    return mSensitivity == Qt::CaseSensitive ? path : path.toCaseFolded();
}

void PathIndex::insert(const QString &path)
{
    const QString pathKey = key(path);
    mPaths[pathKey].append(path);
    mKeys.insert(pathKey);
}

void PathIndex::remove(const QString &path)
{
    const auto found = mPaths.find(key(path));
    if (found == mPaths.end())
        return;
    found->removeOne(path);
    if (found->isEmpty()) {
        mKeys.remove(found.key());
        mPaths.erase(found);
    }
}

bool PathIndex::containsExact(const QString &path) const
{
    const auto found = mPaths.constFind(key(path));
    return found != mPaths.constEnd() && found->contains(path);
}

bool PathIndex::forEachInside(
    const QString &folder, Inside rule, const std::function<bool(const QString &)> &take) const
{
    QString prefix = key(folder);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    // Every key that starts with the prefix sorts in one run from it.
    for (auto it = mPaths.lowerBound(prefix); it != mPaths.constEnd() && it.key().startsWith(prefix); ++it) {
        for (const QString &path : it.value()) {
            if (rule(folder, path) && !take(path))
                return false;
        }
    }
    return true;
}

QStringList PathIndex::inside(const QString &folder, Inside rule) const
{
    QStringList found;
    forEachInside(folder, rule, [&found](const QString &path) {
        found.append(path);
        return true;
    });
    return found;
}

bool PathIndex::hasInside(const QString &folder, Inside rule) const
{
    return !forEachInside(folder, rule, [](const QString &) { return false; });
}

QStringList PathIndex::above(const QString &path, Inside rule) const
{
    QStringList found;
    if (mPaths.isEmpty())
        return found;
    const QString pathKey = key(path);
    // A folder that holds the path is the part before one of its separators,
    // with or without that separator.
    const auto take = [&](const QString &candidate) {
        const auto at = mPaths.constFind(candidate);
        if (at == mPaths.constEnd())
            return;
        for (const QString &folder : *at) {
            if (rule(folder, path))
                found.append(folder);
        }
    };
    for (int i = pathKey.indexOf(QLatin1Char('/')); i >= 0; i = pathKey.indexOf(QLatin1Char('/'), i + 1)) {
        take(pathKey.left(i));
        take(pathKey.left(i + 1));
    }
    return found;
}

} // namespace HSync
