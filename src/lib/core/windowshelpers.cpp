#include "windowshelpers.h"

#include "appdata.h"
#include "computername.h"

#if __has_include("mounts.h")
#include "mounts.h"
#define HARVO_HAVE_MOUNTS 1
#endif

QString computer_name()
{
    return platform::computerName();
}

int drive_type(const QString &drive)
{
#ifdef HARVO_HAVE_MOUNTS
    return static_cast<int>(platform::driveKind(drive));
#else
    Q_UNUSED(drive);
    return DriveUnknown;
#endif
}

QString localAppDataPath()
{
    return platform::appDataFolder();
}

QString roamingAppDataPath()
{
    return platform::appDataFolder();
}

int windows_version()
{
    return 15;
}
