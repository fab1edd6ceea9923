#include "copy/hcopyevent.h"

#include "base/eventtype.h"
#include "logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFutureInterface>
#include <QThreadPool>

#include <unistd.h>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCPYE"));
    return logger;
}

// Only a copy whose size and MD5 are the expected ones takes the target's place.
CopyResult copyOne(const CopyFileInstance &instance)
{
    if (!QFileInfo::exists(instance.source))
        return CopyResult();
    CopyFileInstance job = instance;
    const CopyResult result = HFileCopy(&job).copy();
    // A copy that could not take the target's place (the target exists) is
    // not left behind under the temporary name.
    if (!result.success)
        QFile::remove(job.temporaryPath);
    return result;
}

// The longest file name the folder takes, in bytes of its encoding.
long nameLimit(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? limit : 255;
}

// The target's name with the suffix, or, when that is longer than the
// folder takes, a short hidden stand-in beside it that still ends in the
// suffix (so the watcher ignores it), as the download's stand-in does.
QString temporaryFor(const QString &target)
{
    const QString plain = target + HCopyEvent::TemporarySuffix;
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? target.left(slash) : QStringLiteral("/");
    if (QFile::encodeName(plain.mid(slash + 1)).size() <= nameLimit(folder))
        return plain;
    const QByteArray key
        = QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Md5).toHex().left(16);
    return target.left(slash + 1) + QLatin1Char('.') + QString::fromLatin1(key) + QStringLiteral(".copy")
        + HCopyEvent::TemporarySuffix;
}

} // namespace

const QString HCopyEvent::TemporarySuffix = QStringLiteral(".harvoboxdownload");

HCopyEvent::HCopyEvent(const SyncManagerMessage::SyncFile &file, const QString &source, const QString &target)
    : HAbstractEvent(QStringLiteral("HCopyEvent"))
    , mFile(file)
    , mWatcher(new QFutureWatcher<CopyResult>(this))
    , mSize(file.size)
    , mModified(file.modified)
    , mSource(source)
    , mTarget(target)
    , mChecksum(file.checksum)
{
    connect(mWatcher, &QFutureWatcher<CopyResult>::resultReadyAt, this, &HCopyEvent::copyResultFinishedAt);
    connect(mWatcher, &QFutureWatcher<CopyResult>::finished, this, &HCopyEvent::finishedCopying);
}

bool HCopyEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    const CopyFileInstance instance(mSource, mTarget, mModified, mSize, mChecksum, temporaryFor(mTarget));
    // One copy, one pool task; the watcher hears its result and its end
    // through queued calls, so the event may be deleted while it runs.
    QFutureInterface<CopyResult> promise;
    promise.reportStarted();
    mWatcher->setFuture(promise.future());
    QThreadPool::globalInstance()->start([promise, instance]() mutable {
        const CopyResult result = copyOne(instance);
        promise.reportFinished(&result);
    });
    return true;
}

bool HCopyEvent::abortEvent()
{
    log().debug(QStringLiteral("Event cannot abort gracefully. Waiting for completion"));
    mAborted = true;
    disconnect(mWatcher, &QFutureWatcher<CopyResult>::finished, this, &HCopyEvent::finishedCopying);
    mWatcher->waitForFinished();
    log().debug(QStringLiteral("Even completed. returning to abort"));
    return true;
}

QString HCopyEvent::describe() const
{
    return QStringLiteral("Copy %1 >> %2 --- %3").arg(mSource, mTarget, mFile.origin);
}

int HCopyEvent::type() const
{
    return CopyEventType;
}

bool HCopyEvent::stillNeeded()
{
    return QFileInfo::exists(mSource);
}

void HCopyEvent::copyResultFinishedAt(int) { }

void HCopyEvent::finishedCopying()
{
    const QFuture<CopyResult> future = mWatcher->future();
    if (future.resultCount() > 0)
        mResult = future.resultAt(0);
    if (!succeeded())
        log().error(QStringLiteral("Unable to complete copy"));
    emit eventCompleted();
}

} // namespace HSync
