/*
 * Copies a file block by block into a temporary file, hashing the same bytes it writes, and
 * renames the result to the target only after size and MD5 match. Each failure returns the default
 * result, whose ok is false.
 */
#include "copy/verifiedcopy.h"

#include "filesystem.h"
#include "logger.h"

#include <QCryptographicHash>
#include <QFile>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCPYE"));
    return logger;
}

constexpr qint64 BlockSize = 65536;

} // namespace

CopyResult verifiedCopy(const CopyFileInstance &instance)
{
    CopyResult result;
    QFile source(instance.source);
    if (!source.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("Could not open source file for local copy %1").arg(instance.source));
        return result;
    }
    QFile temporary(instance.temporaryTarget);
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log().error(
            QStringLiteral("Could not open dest file for local copy %1").arg(instance.temporaryTarget));
        return result;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    qint64 copied = 0;
    bool written = true;
    while (!source.atEnd()) {
        const QByteArray block = source.read(BlockSize);
        // An empty block alone is no failure; only with a read error does the loop stop, and the
        // error is tested again below.
        if (block.isEmpty() && source.error() != QFileDevice::NoError)
            break;
        if (temporary.write(block) != block.size()) {
            written = false;
            break;
        }
        hash.addData(block);
        copied += block.size();
    }
    // Flushing here brings out write errors still held in the buffer, such as a full disk, before
    // the copy is judged.
    const bool complete = written && source.error() == QFileDevice::NoError && temporary.flush();
    const QString checksum = QString::fromLatin1(hash.result().toHex());
    bool matches = complete;
    // The size counts the bytes really read, so a source that grew or shrank is caught here.
    if (complete && copied != instance.size) {
        log().error(QStringLiteral("Size fail ( %2 != %3 ) after copy %1")
                        .arg(instance.target)
                        .arg(copied)
                        .arg(instance.size));
        matches = false;
    } else if (complete && checksum.compare(instance.checksum, Qt::CaseInsensitive) != 0) {
        log().error(QStringLiteral("Checksum fail after copy %1").arg(instance.target));
        matches = false;
    }
    // The time is set before the rename, so the file appears at the target already dated; a
    // failure only warns.
    if (matches && !setOpenFileModifiedTime(temporary, instance.modified))
        log().warn(QStringLiteral("Unable to set modified date after copy"));
    temporary.close();
    source.close();
    // Bytes that are not the wanted content never take the target's place.
    if (!matches || !renameFile(instance.temporaryTarget, instance.target)) {
        QFile::remove(instance.temporaryTarget);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace HSync
