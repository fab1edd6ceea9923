#pragma once

#include <QString>

namespace platform {

// Makes path a folder that only this user can enter (mode 0700), creating it
// when missing. Refuses (false) a path that is a link, not a folder, or not
// owned by this user, and a parent folder that another user owns or may
// write: files put there must not be readable or replaceable by anyone else.
bool ensurePrivateFolder(const QString &path);

} // namespace platform
