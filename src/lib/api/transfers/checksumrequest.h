#pragma once

#include <QMetaType>
#include <QString>

namespace Hftp {

// One checksum job, passed between threads by pointer. The file's state when
// the job was queued: the digest is valid only for exactly that version.
struct ChecksumRequest
{
    qint32 id = 0;
    QString path;
    quint32 modified = 0; // seconds since 1970, UTC
    qint64 size = 0;
    // The same time to the millisecond: a write within the same second shows here.
    qint64 modifiedMs = 0;
    // The job's last progress, handed over with its result rather than on
    // its own: a small file read in one go costs the threads one notice.
    qint64 heldProgress = -1;
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::ChecksumRequest *)
