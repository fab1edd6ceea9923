#include "syncroot.h"

namespace Hftp {

QString syncRootOf(const QString &userName)
{
    return QLatin1Char('/') + userName + QLatin1String("/Harvo/Sync");
}

void mapSyncRootToUser(QString &path, const QString &userName)
{
    const QString first = path.section(QLatin1Char('/'), 1, 1);
    if (first == userName)
        return;
    path.replace(syncRootOf(first), syncRootOf(userName), Qt::CaseSensitive);
}

} // namespace Hftp
