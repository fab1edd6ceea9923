#pragma once

#include <QString>

namespace Hftp {

// The remote root of an account's sync area: "/" + user name + "/Harvo/Sync".
QString syncRootOf(const QString &userName);

// A folder shared by another user is reported under that user's sync root;
// this rewrites such a path onto userName's root. A path whose first segment is
// userName (case-sensitive) stays as it is.
void mapSyncRootToUser(QString &path, const QString &userName);

} // namespace Hftp
