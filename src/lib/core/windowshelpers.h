#pragma once

#include <QString>

// Small system services that other components call.

// The computer's name, empty when the system cannot tell it.
QString computer_name();

// Kinds answered by drive_type.
enum DriveKind : int {
    DriveFixed = 0,
    DriveRemovable = 1,
    DriveOptical = 2,
    DriveUnknown = 3,
};

// The kind of the drive that holds `drive` (a folder or a drive root).
int drive_type(const QString &drive);

// The per-user data folders of this application. Both name the one data
// folder of the platform layer (platform::appDataFolder).
QString localAppDataPath();
QString roamingAppDataPath();

// The Windows version class of the running system (0 to 8, or 15 for any
// other system). Not Windows here, so always 15.
int windows_version();
