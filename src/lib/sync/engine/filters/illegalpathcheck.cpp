/*
 * Joins the text tests and the blacklist into one verdict; the blacklist comes last because it may
 * ask the disk.
 */
#include "filters/illegalpathcheck.h"

#include "filters/pathnames.h"

namespace HSync {

bool IllegalPathCheck::isIllegal(const QString &path, QString *reason) const
{
    const bool illegal
        = hasIllegalCharacter(path) || hasReservedName(path) || m_blacklist.isBlacklisted(path);
    if (illegal && reason)
        *reason = QStringLiteral("Illegal file/path name");
    return illegal;
}

} // namespace HSync
