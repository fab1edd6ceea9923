#pragma once

#include <QString>

// File attributes as Linux has them: hidden means a leading dot in the name,
// read-only means no write bit, and there are no system files.
namespace platform {

bool isHiddenName(const QString &path);
bool isReadOnly(const QString &path);
bool isSystemFile(const QString &path);
// Adds or removes every write bit; false when the path cannot be changed.
bool setReadOnly(const QString &path, bool readOnly);

} // namespace platform
