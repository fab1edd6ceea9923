#pragma once

#include "error.h"

#include <QMetaType>
#include <QString>

namespace Hftp {

// The outcome of one checksum job. The checksum is empty unless error is NoError.
struct ChecksumResult
{
    qint32 id = 0;
    Error error;
    QString checksum; // 32 lower-case hex digits
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::ChecksumResult)
