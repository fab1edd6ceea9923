/*
 * Derives the state file's path and the sync configuration from the given folder and the current
 * settings, afresh on each call and without writing anything.
 */
#include "syncfolder/syncsettings.h"

#include "config/syncdata.h"
#include "hcsettings.h"

namespace syncsettings {

QString stateFile(const QString &folder)
{
    return folder + QStringLiteral("/.harvoboxsyncstate");
}

HSync::syncdata record(const QString &root)
{
    HCSettings *settings = HCSettings::instance();
    const QString user = settings->uname();
    // For a user anna the first argument is /anna/Harvo/Sync.
    return HSync::syncdata(QStringLiteral("/%1/Harvo/Sync").arg(user), root, user,
        app_dir_path() + QStringLiteral("/db"), settings->syncDbPath());
}

} // namespace syncsettings
