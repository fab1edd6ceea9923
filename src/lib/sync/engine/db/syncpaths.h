#pragma once

#include <QSet>
#include <QString>

// Path helpers of the sync events; all comparisons are exact.
namespace HSync {

// path moved from oldRoot to newRoot; null (and logged) when path is not
// oldRoot or inside it, so that a stray row can never be moved elsewhere.
QString rebasePath(const QString &oldRoot, const QString &newRoot, const QString &path);
// The path and each parent of it that is longer than root.
QSet<QString> pathAndParents(const QString &path, const QString &root);
// The members of paths that no other member lies above.
QSet<QString> outermostPaths(const QSet<QString> &paths, const QString &root);
// The shallowest ancestor-or-self of path whose parent folder exists; null
// when no "/" is left.
QString topMissingAncestor(const QString &path);

} // namespace HSync
