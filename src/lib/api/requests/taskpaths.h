#pragma once

#include "error.h"
#include "serverpath.h"

#include <QString>

// The service paths of the backup-folder tasks. A name or a local path must
// never address another device, folder or account: names carry no "/" (only a
// whole-drive folder "C:/" ends in one), and no path has an empty, "." or ".."
// segment. Percent-encoding of what remains is done by the URL builder.
namespace Hftp::taskpaths {

// True when name stays one path segment of any request: not empty, "." or
// "..", without "/", "\" and control characters.
bool isSafeSegment(const QString &name);
// NoError when the device name, and with needsFolder the backup-folder name,
// are single plain segments. Every task inside a backup folder needs the
// folder's name: without it "/user/device" + path names another backup folder.
Error checkTarget(const ServerPath &target, bool needsFolder);
// "/" + userName + remote, or InvalidRequest when the user name or a segment of
// remote would change which resource the path names.
Error userPath(const QString &userName, const QString &remote, QString *path);
// True when localPath is the target's local root or lies below it, both in
// form C; an empty root accepts any path.
bool isUnderRoot(const QString &localPath, const ServerPath &target);
// The remote path of a local file or folder of the target's backup folder;
// InvalidRequest when the path lies outside the target's local root (an empty
// root accepts any path).
Error remoteOf(const QString &localPath, const ServerPath &target, QString *remote);

} // namespace Hftp::taskpaths
