#pragma once

#include <QString>
#include <QtGlobal>

namespace Hftp {

// One file the service holds for a backup folder, as its confirmation list gives it.
struct ConfirmFile
{
    int id = -1;
    QString path;
    // MD5 text as the service sends it.
    QString checksum;
    int state = 0;
    bool deleted = false;
    // -1 until the service gives a size.
    qint64 size = -1;
};

} // namespace Hftp
