#pragma once

#include "filters/hpathblacklist.h"

#include <QString>

namespace HSync {

// One verdict over the illegal characters, reserved names and blacklist.
class IllegalPathCheck
{
public:
    // reason (when given) is set to "Illegal file/path name" for an illegal path.
    bool isIllegal(const QString &path, QString *reason = nullptr) const;

private:
    HPathBlackList m_blacklist;
};

} // namespace HSync
