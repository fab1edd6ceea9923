#pragma once

#include "logger.h"

#include <QString>

namespace scanworker {

// The log of the scan worker and the classes of its phases.
const hlog::Logger &log();

// Rows hold paths in Unicode form C, whatever form the disk gives.
QString nfc(const QString &path);

} // namespace scanworker
