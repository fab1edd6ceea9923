#pragma once

#include <QString>

namespace platform {

// The variable's value read as UTF-8, empty when unset or when the name
// cannot be a variable's (empty, with "=" or a NUL).
QString environmentVariable(const QString &name);

} // namespace platform
