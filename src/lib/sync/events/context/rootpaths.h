#pragma once

#include <QString>

namespace HSync {

// A path moved from one root to another, checked component by component: no
// ".", ".." or empty parts on the way. Empty when the path is not at or below
// from. The root itself maps to "to/".
QString rebaseBelow(const QString &from, const QString &to, const QString &path);
// Strictly inside root.
bool isBelowRoot(const QString &root, const QString &path);

} // namespace HSync
