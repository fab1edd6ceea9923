#pragma once

#include <QString>

// Local path comparison: file names differ by case on Linux but not on
// Windows. Every comparison of two local paths goes through here.
namespace platform {

Qt::CaseSensitivity pathCaseSensitivity();
bool samePath(const QString &a, const QString &b);
bool pathStartsWith(const QString &path, const QString &prefix);

} // namespace platform
