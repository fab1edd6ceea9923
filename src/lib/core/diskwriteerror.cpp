/*
 * Turns disk refusals into errors for the user and probes a folder with a small temporary file;
 * the errno from probeWrite can be handed to fromErrno.
 */
#include "diskwriteerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace diskerror {

Error fromErrno(int errorNumber, const QString &folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return Error(Error::NoSpaceOnDevice,
            QCoreApplication::translate("diskerror", "There is no free space left on the disk of %1.")
                .arg(shown));
    case EROFS:
        return Error(Error::PermissionDenied,
            QCoreApplication::translate("diskerror", "The folder %1 is on a read-only disk.").arg(shown));
    case EACCES:
    case EPERM:
        return Error(Error::PermissionDenied,
            QCoreApplication::translate("diskerror", "The folder %1 may not be written to.").arg(shown));
    default:
        return Error();
    }
}

int probeWrite(const QString &folder)
{
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/.write-probe-XXXXXX"));
    // Replaces the X letters in place, so name then holds the real path for unlink.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int refusal = 0;
    // A write of 0 bytes may leave errno at 0, which would read as success, hence EIO.
    if (::write(fd, "x", 1) != 1)
        refusal = errno != 0 ? errno : EIO;
    // Some file systems report a full disk only on close. An earlier write error is kept.
    if (::close(fd) != 0 && refusal == 0)
        refusal = errno;
    ::unlink(name.constData());
    return refusal;
}

} // namespace diskerror
