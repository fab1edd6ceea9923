#pragma once

#include <QString>

namespace HSync {
class syncdata;
}

namespace syncsettings {

// The sync-state file kept in a sync folder.
QString stateFile(const QString &folder);

// The sync configuration the settings describe for a sync root.
HSync::syncdata record(const QString &root);

} // namespace syncsettings
