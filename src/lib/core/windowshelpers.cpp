/*
 * Thin forwarding layer over the platform functions, which translates their drive kinds into this
 * header's own numbers.
 */
#include "windowshelpers.h"

#include "appdata.h"
#include "computername.h"

#include "mounts.h"

QString computer_name()
{
    return platform::computerName();
}

int drive_type(const QString &drive)
{
    // Learned from the mount table; no helper process is run.
    switch (platform::driveKind(drive)) {
    case platform::DriveKind::Fixed:
        return DriveFixed;
    case platform::DriveKind::Removable:
        return DriveRemovable;
    case platform::DriveKind::Optical:
        return DriveOptical;
    case platform::DriveKind::Remote:
    case platform::DriveKind::Unknown:
        // Remote drives have no number of their own and share DriveUnknown. With no default label,
        // compilers can warn when a new kind is not handled.
        break;
    }
    return DriveUnknown;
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
