/*
 * Builds the lock file's path from the folder it is given, without creating or checking either of
 * them.
 */
#include "appdata.h"

#include <QStandardPaths>

namespace platform {

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString dataFolderLockName()
{
    return QStringLiteral("instance.lock");
}

QString dataFolderLockPath(const QString &dataFolder)
{
    return dataFolder + QLatin1Char('/') + dataFolderLockName();
}

} // namespace platform
