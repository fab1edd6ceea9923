/*
 * Computes a file's digest in blocks and vouches for it only if size and modification time match
 * the request before and after the read. startChecksumming() runs a job from start to end on the
 * worker's thread; cancelJob() reaches it from outside only through the atomic m_cancel. Each way
 * out with a request goes through finish() once, and the request must not be touched after that.
 */
#include "checksumthread.h"

#include "checksumstate.h"

#include "filesystem.h"
#include "md5digest.h"
#include "threadcheck.h"
#include "timeutils.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Hftp {

namespace {

constexpr qint64 BlockSize = 65536;
// At 1000 full blocks of 65536 bytes, the open file's size is compared every 65,536,000 bytes.
// Only checkpoints 1 to 99 do so, which covers about the first 6.5 GB; beyond that the checks
// after the loop find a change.
constexpr qint64 BlocksPerCheckpoint = 1000;
constexpr qint64 SizeCheckpoints = 100;
constexpr int ZeroReadLimit = 30;

QAtomicInt &zeroReadPause()
{
    static QAtomicInt ms(500);
    return ms;
}

} // namespace

ChecksumThread::ChecksumThread(QObject *parent)
    : QObject(parent)
{
}

// There is one slot, so a later cancel replaces an earlier one. Zero means no cancel, and an id
// that is not the current job's is left alone.
void ChecksumThread::cancelJob(int id)
{
    m_cancel.fetchAndStoreOrdered(id);
}

void ChecksumThread::setZeroReadPauseMs(int ms)
{
    zeroReadPause().storeRelaxed(qMax(0, ms));
}

void ChecksumThread::finish(ChecksumRequest *r, const Error &error, const QString &checksum)
{
    // The checksummer frees the request once the result arrives.
    threadcheck::handOver(r);
    emit completed(r, error, checksum);
}

void ChecksumThread::startChecksumming(ChecksumRequest *r)
{
    if (!r)
        return;
    threadcheck::takeOver(r);
    const ChecksumFileState before = checksumStateOf(r->path);
    if (before.modified != r->modified || before.modifiedMs != r->modifiedMs) {
        finish(r,
            Error(Error::DataChanged,
                QStringLiteral("File %3 changed before checksum. %1 >> %2 modified ts")
                    .arg(r->modified)
                    .arg(before.modified)
                    .arg(r->path)),
            QString());
        return;
    }
    if (before.size != r->size) {
        finish(r,
            Error(Error::DataChanged,
                QStringLiteral("File changed before checksum. %1 >> %2 bytes").arg(r->size).arg(before.size)),
            QString());
        return;
    }
    // A file already missing when it was queued can pass the comparisons above, since its time
    // reads as 0 both times; it is caught here.
    if (!before.plain && !existsInAnyNormalForm(r->path)) {
        finish(r,
            Error(Error::UnkownError, QStringLiteral("File does not exist. Cannot checksum %1").arg(r->path)),
            QString());
        return;
    }
    QFile file(r->path);
    // A pipe or device would block the open or the reads for ever: only regular files have a digest.
    const bool special = !before.plain && !QFileInfo(r->path).isFile() && QFileInfo::exists(r->path);
    if (special || !openWithNormalizedName(file, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // A pipe or device was never opened, so errno says nothing about it and EINVAL stands in.
        const int err = special ? EINVAL : errno;
        finish(r,
            Error(Error::NotOpen,
                QStringLiteral("[%1][%2] Unable to open file for checksum : %3")
                    .arg(err)
                    .arg(QString::fromLocal8Bit(std::strerror(err)), r->path)),
            QString());
        return;
    }

    Md5Digest digest;
    QByteArray block(int(BlockSize), Qt::Uninitialized);
    qint64 bytesRead = 0;
    qint64 blocks = 0;
    qint64 checkpoints = 0;
    int zeroReads = 0;
    bool sizeChanged = false;
    // An empty file skips the loop and gets the digest of no bytes, with heldProgress still at -1.
    while (!file.atEnd()) {
        const qint64 n = file.read(block.data(), BlockSize);
        if (n > 0) {
            digest.addData(block.constData(), n);
            bytesRead += n;
        }
        if (m_cancel.loadAcquire() == r->id) {
            file.close();
            m_cancel.storeRelease(0);
            finish(r, Error(Error::Cancelled, QString()), QString());
            return;
        }
        ++blocks;
        if (blocks % BlocksPerCheckpoint == 0) {
            ++checkpoints;
            if (checkpoints < SizeCheckpoints && file.size() != r->size) {
                sizeChanged = true;
                break;
            }
        }
        if (n <= 0) {
            // Read errors count like empty reads. The first 30 in a row each sleep, 15 seconds in
            // all at the default 500 ms, and the 31st ends the job.
            if (++zeroReads > ZeroReadLimit) {
                file.close();
                finish(r,
                    Error(Error::NotOpen, QStringLiteral("30 consecutive zero byte reads %1").arg(r->path)),
                    QString());
                return;
            }
            sleepMs(zeroReadPause().loadRelaxed());
        } else {
            zeroReads = 0;
        }
        // A file that keeps growing is not followed to its new end; one byte too many already
        // settles the result.
        if (bytesRead > r->size)
            break;
        // Progress is sent one block late. For 150,000 bytes the reads reach 65536, 131072 and
        // 150000; the first two are emitted and 150000 stays in the request for the receiver of
        // the result.
        if (r->heldProgress >= 0)
            emit progress(r, r->heldProgress, r->size);
        r->heldProgress = bytesRead;
    }

    QString checksum = QString::fromLatin1(digest.hex());
    Error error;
    if (bytesRead != r->size || sizeChanged) {
        error = Error(Error::DataChanged,
            QStringLiteral("File %3 changed during checksum. %1 >> %2 bytes")
                .arg(r->size)
                .arg(bytesRead)
                .arg(r->path));
    }
    file.close();
    // Looked up by path again, so a different file put under the same name is noticed too when its
    // time or size differs.
    const ChecksumFileState after = checksumStateOf(r->path);
    if (after.modified != r->modified || after.modifiedMs != r->modifiedMs) {
        error = Error(Error::DataChanged,
            QStringLiteral("File changed during checksum. %1 >> %2 modified ts")
                .arg(r->modified)
                .arg(after.modified));
    } else if (error.code() == Error::NoError && after.size != r->size) {
        error = Error(Error::DataChanged,
            QStringLiteral("File %3 changed during checksum. %1 >> %2 bytes")
                .arg(r->size)
                .arg(after.size)
                .arg(r->path));
    }
    // A digest of bytes that were changing belongs to no version of the file.
    if (error.code() != Error::NoError)
        checksum.clear();
    finish(r, error, checksum);
}

} // namespace Hftp
