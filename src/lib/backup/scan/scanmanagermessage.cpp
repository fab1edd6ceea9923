/*
 * Gives scan messages their starting values, names action codes and registers the types that scan
 * signals carry.
 */
#include "scanmanagermessage.h"

ScanManagerMessage::ScanManagerMessage(int kind, int mountpoint)
    : kind(kind)
    , mountpoint(mountpoint)
{
}

QString ScanManagerMessage::actionName(int action)
{
    // The position is the action code, so the order must follow the Action enum: 3 gives
    // "ScanManagerMessage::CancelUpload", while -1 and 9 fail the range check.
    static const char *const names[] = { "None", "Added", "Removed", "CancelUpload", "RemovePersisted",
        "Updated", "Persisted", "PersistedError", "CancelUpdate" };
    if (action < 0 || action > CancelUpdate)
        return QStringLiteral("invalid action");
    return QStringLiteral("ScanManagerMessage::") + QLatin1String(names[action]);
}

void ScanManagerMessage::registerMetaTypes()
{
    ScanCounts::registerMetaType();
    qRegisterMetaType<ScanMessageFindingList>("ScanMessageFindingList");
    qRegisterMetaType<ScanManagerMessage::ScanMountpointStatusReasons>(
        "ScanManagerMessage::ScanMountpointStatusReasons");
    qRegisterMetaType<QList<int>>("QList<int>");
}
