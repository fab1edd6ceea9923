#pragma once

#include "error.h"

#include <QString>

// The local disk refusing what the client must keep in its data folder (a
// full disk, a read-only mount) is told to the user once, through the error
// hub under one of these contexts; the application decides what is shown.
namespace diskerror {

// The log file could not be written.
inline const QString LogContext = QStringLiteral("log");
// A database of the data folder could not be opened.
inline const QString DataFolderContext = QStringLiteral("data folder");

// The error to tell the user of a write in folder that failed with
// errorNumber: NoSpaceOnDevice for a full disk, PermissionDenied for a
// read-only or forbidden one; NoError for any other errno.
Error fromErrno(int errorNumber, const QString &folder);

// Writes a byte into a new file of folder and removes it again: 0 when the
// disk takes it, else the errno of the refusal.
int probeWrite(const QString &folder);

} // namespace diskerror
