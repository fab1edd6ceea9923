#pragma once

#include <QString>

namespace platform {

// The variable's value, empty when unset.
QString environmentVariable(const QString &name);

} // namespace platform
