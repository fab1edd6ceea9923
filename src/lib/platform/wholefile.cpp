#include "wholefile.h"

#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

bool fail(QSaveFile &file, int number, QString *error, int *errorNumber)
{
    if (error)
        *error = file.errorString();
    if (errorNumber)
        *errorNumber = number;
    file.cancelWriting();
    return false;
}

} // namespace

bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error, int *errorNumber,
    QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    // Unbuffered: a write the disk refuses fails here, not in a flush that
    // commit would not check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file, errno, error, errorNumber);
    if (permissions && !file.setPermissions(permissions))
        return fail(file, errno, error, errorNumber);
    qint64 done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return fail(file, errno ? errno : EIO, error, errorNumber);
        done += written;
    }
    // A file system that takes the bytes but cannot keep them says so here.
    if (::fsync(file.handle()) != 0 && errno != EINVAL)
        return fail(file, errno, error, errorNumber);
    errno = 0;
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        if (errorNumber)
            *errorNumber = errno;
        return false;
    }
    if (errorNumber)
        *errorNumber = 0;
    return true;
}

} // namespace platform
