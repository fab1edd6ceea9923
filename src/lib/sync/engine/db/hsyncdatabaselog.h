#pragma once

#include "logger.h"

namespace HDao {

// The logger every sync database object shares.
inline const hlog::Logger &syncDbLog()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HSDB"));
    return logger;
}

} // namespace HDao
