#include "scanmanagermessage.h"

QString ScanManagerMessage::actionName(int action)
{
    static const char *const names[] = { "None", "Added", "Removed", "CancelUpload", "RemovePersisted",
        "Updated", "Persisted", "PersistedError", "CancelUpdate" };
    if (action < 0 || action > CancelUpdate)
        return QStringLiteral("invalid action");
    return QStringLiteral("ScanManagerMessage::") + QLatin1String(names[action]);
}
