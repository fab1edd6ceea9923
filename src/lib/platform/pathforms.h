#pragma once

#include <QString>

// Path spellings that Windows needs for long and 8.3 names. Linux has no
// length-limited form and no short names, so both are the path itself.
namespace platform {

QString longPathForm(const QString &path);
QString shortPathForm(const QString &path);
QString expandedShortPath(const QString &path);

} // namespace platform
