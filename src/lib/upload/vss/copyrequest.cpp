/*
 * Describes a copy request in one line, its size in readable units.
 */
#include "copyrequest.h"

#include "sizeutils.h"

namespace HVss {

QString CopyRequest::text() const
{
    return QStringLiteral("VSS(id:%3)(attempts:%4)  %1 - %2")
        .arg(path, formatBytes(size))
        .arg(id)
        .arg(attempts);
}

} // namespace HVss
