/*
 * Makes a verified copy in two stages: the bytes go to a temporary path while their MD5 and count
 * are gathered, and the destination name appears only through a final rename. The job is borrowed
 * by pointer and read only inside copy. Each failure ends in a default result whose success is
 * false, and once the temporary file has been opened, a failed check also removes it.
 */
#include "localcopy/hfilecopy.h"

#include "filesystem.h"
#include "logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FileCopy"));

// Only what the copy made is removed: never a device or folder given as the temporary path.
void discardTemporary(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink())
        QFile::remove(path);
}

} // namespace

CopyFileInstance::CopyFileInstance(const QString &source, const QString &destination, qint64 modified,
    qint64 size, const QString &checksum, const QString &temporaryPath)
    : source(source)
    , destination(destination)
    , temporaryPath(temporaryPath)
    , modified(modified)
    , size(size)
    , checksum(checksum)
{
}

QString CopyFileInstance::describe() const
{
    return QStringLiteral("Copy %1 >> %2").arg(source, destination);
}

HFileCopy::HFileCopy(CopyFileInstance *instance)
    : m_instance(instance)
{
}

// Blocks run until the source ends: 150000 bytes are read as 65536, 65536 and 18928. The size
// expected by the job is compared after the loop, so a source that grew or shrank since then is
// caught.
CopyResult HFileCopy::copy()
{
    CopyResult result;
    if (!m_instance)
        return result;
    const CopyFileInstance &job = *m_instance;
    QFile source(job.source);
    if (!source.open(QIODevice::ReadOnly)) {
        log.trace(QStringLiteral("Could not open source file for local copy %1").arg(job.describe()));
        return result;
    }
    QFile target(job.temporaryPath);
    // Truncate clears what an earlier attempt left at the temporary path, so old bytes can't trail
    // the new ones.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log.error(QStringLiteral("Could not open dest file for local copy %1").arg(job.describe()));
        return result;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    qint64 count = 0;
    bool complete = true;
    while (!source.atEnd()) {
        const QByteArray block = source.read(BlockSize);
        // An empty read before the end of the source means the read failed. Leaving the loop here
        // also keeps it from spinning on a file that never reaches its end.
        if (block.isEmpty()) {
            log.trace(QStringLiteral("No data from dest... %1").arg(job.destination));
            complete = false;
            break;
        }
        count += block.size();
        // A short write, such as on a full disk, or the error value -1 ends the copy.
        if (target.write(block) < block.size()) {
            log.error(QStringLiteral("Problem writing data..."));
            complete = false;
            break;
        }
        md5.addData(block);
    }
    const QString digest = QString::fromLatin1(md5.result().toHex());
    // Starts from the loop's outcome, so a broken loop fails the copy even if the byte count
    // happens to agree. The checks below can only turn it to false.
    bool matches = complete;
    if (count == job.size) {
        if (digest.compare(job.checksum, Qt::CaseInsensitive) != 0) {
            log.error(QStringLiteral("Checksum fail after copy %1").arg(job.describe()));
            matches = false;
        }
    } else {
        log.error(QStringLiteral("Size fail ( %2 != %3 ) after copy %1")
                      .arg(job.describe())
                      .arg(count)
                      .arg(job.size));
        matches = false;
    }
    // A buffered write that fails only on close is a short copy too.
    if (!target.flush())
        matches = false;
    // Both files are closed before the time is set and the file renamed, since Windows normally
    // refuses to rename a file that is held open, and a later write would change the time again.
    target.close();
    source.close();
    if (!matches) {
        discardTemporary(job.temporaryPath);
        return result;
    }
    // A wrong time is logged but doesn't fail the copy, whose content is already verified.
    if (!setPathModifiedTime(job.temporaryPath, qint64(quint32(job.modified))))
        log.error(QStringLiteral("Unable to set modified date after copy"));
    result.success = renameFile(job.temporaryPath, job.destination);
    return result;
}

} // namespace HSync
