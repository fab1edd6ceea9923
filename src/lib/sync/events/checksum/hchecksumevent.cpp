/*
 * Computes the MD5 of a file and sets mOk only when the number of bytes read equals the size taken
 * at the start and the hash equals the expected one, ignoring case. Despite its name, startAsync
 * reads the file inside start, but it runs the event loop after each block so that an abort can
 * arrive in between. Each way out of it goes through finish, which closes the file and queues the
 * completion.
 */
#include "checksum/hchecksumevent.h"

#include "base/eventtype.h"
#include "filesystem.h"
#include "logger.h"
#include "sizeutils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCHKS"));
    return logger;
}

} // namespace

HChecksumEvent::HChecksumEvent(const QFileInfo &fileInfo, const QString &expectedChecksum)
    : HAbstractEvent(QStringLiteral("HChecksumEvent"))
    , mExpectedChecksum(expectedChecksum)
    , mFileInfo(fileInfo)
    , mPath(fileInfo.absoluteFilePath())
{
}

HChecksumEvent::~HChecksumEvent()
{
    qDebug().noquote() << Q_FUNC_INFO << describe();
}

bool HChecksumEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    startAsync();
    return true;
}

bool HChecksumEvent::abortEvent()
{
    qDebug().noquote() << Q_FUNC_INFO << describe();
    // Only the flag is set, because the read loop may be further up the call stack and still uses
    // this object. The loop sees the flag after its current block and finishes.
    mAborted = true;
    return false;
}

QString HChecksumEvent::describe() const
{
    return QStringLiteral("Checksum %1 '%2'").arg(mPath, mChecksum);
}

int HChecksumEvent::type() const
{
    return ChecksumEventType;
}

void HChecksumEvent::startAsync()
{
    mFile.setFileName(mPath);
    if (!mFile.open(QIODevice::ReadOnly)) {
        log().trace(QStringLiteral("Failed to open file for checksum. Ending in error %1").arg(mPath));
        finish();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // QFileInfo caches, so without the refresh the size could date from when the event was made.
    mFileInfo.refresh();
    const qint64 expected = fileSize(mFileInfo);
    if (expected > LoggedSize)
        log().trace(QStringLiteral("Starting checksum of file [%2] %1").arg(mPath, formatBytes(expected)));

    qint64 read = 0;
    int emptyReads = 0;
    QByteArray block;
    while (!mFile.atEnd()) {
        block = mFile.read(BlockSize);
        hash.addData(block);
        read += block.size();
        // An empty read does not end the loop while atEnd is false. It pauses and tries again, and
        // any data resets the count, so only an unbroken run of empty reads gives up.
        if (block.isEmpty()) {
            if (++emptyReads > MaxEmptyReads) {
                mOk = false;
                log().warn(QStringLiteral("30+ consecutive zero byte reads %1").arg(mPath));
                finish();
                return;
            }
            QThread::msleep(EmptyReadPauseMs);
        } else {
            emptyReads = 0;
        }
        QCoreApplication::processEvents();
        if (mAborted) {
            qDebug().noquote() << Q_FUNC_INFO << "Aborted!";
            mOk = false;
            finish();
            return;
        }
    }
    // Stored before the checks, so describe shows the computed value after a mismatch too.
    mChecksum = QString::fromLatin1(hash.result().toHex());
    if (read != expected) {
        // The file changed under the read: its checksum describes no version of it.
        mSizeChanged = true;
        log().trace(QStringLiteral("Read size diff %1 != %2").arg(read).arg(expected));
    } else if (mExpectedChecksum.compare(mChecksum, Qt::CaseInsensitive) != 0) {
        log().trace(QStringLiteral("Checksum diff %1 != %2").arg(mExpectedChecksum, mChecksum));
    } else {
        mOk = true;
        if (expected > LoggedSize)
            log().trace(
                QStringLiteral("Checksum ok in %1ms %2 %3").arg(timer.elapsed()).arg(mChecksum, mPath));
    }
    finish();
}

void HChecksumEvent::finish()
{
    qDebug().noquote() << Q_FUNC_INFO;
    // The file is not open here when opening it was what failed.
    if (mFile.isOpen())
        mFile.close();
    completeLater();
}

} // namespace HSync
