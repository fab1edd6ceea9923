#pragma once

#include "syncmanagermessage.h"

#include <QString>

namespace HSync {

class HAbstractEvent;

// One file of the service, complete there, to land at localPath: the fields
// its path decides. Size, checksum, revision and times are the caller's.
SyncManagerMessage::SyncFile serviceFile(const QString &localPath, const QString &remotePath);

// A download event of the installed factory for the file, not started; null
// when none can be made.
HAbstractEvent *makeFileDownload(const SyncManagerMessage::SyncFile &file);

} // namespace HSync
