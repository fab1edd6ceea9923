#pragma once

#include <QString>

namespace HSync {

// A path moved from one root to another, checked component by component: no
// ".", ".." or empty parts on the way. Empty when the path is not at or below
// from. The root itself maps to "to/".
QString rebaseBelow(const QString &from, const QString &to, const QString &path);
// Strictly inside root.
bool isBelowRoot(const QString &root, const QString &path);
// Strictly inside folder, ignoring case, as the service compares names.
bool isInsideIgnoringCase(const QString &folder, const QString &path);
// Without trailing "/" ("/" itself stays).
QString withoutTrailingSlash(QString path);
// Up to the last "/".
QString parentPathOf(const QString &path);

} // namespace HSync
