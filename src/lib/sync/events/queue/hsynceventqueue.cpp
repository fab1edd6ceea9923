#include "queue/hsynceventqueue.h"

#include "base/eventtype.h"
#include "base/habstractevent.h"
#include "cache/hsyncfoldercache.h"
#include "logger.h"
#include "pathcase.h"
#include "pathstate/hsyncpathwatcher.h"
#include "queue/queuequestions.h"
#include "session/hsynccontext.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HSEQ"));
    return logger;
}

// The path itself or anything below it, by path components.
bool atOrBelow(const QString &path, const QString &root)
{
    if (platform::samePath(path, root))
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return platform::pathStartsWith(path, prefix);
}

} // namespace

HSyncEventQueue::HSyncEventQueue(std::shared_ptr<hsynccontext> context, QObject *parent)
    : SyncEventQueue(parent)
    , mContext(std::move(context))
{
    mWorkingTimer.setInterval(30000);
    connect(&mWorkingTimer, &QTimer::timeout, this, &HSyncEventQueue::workingTick);
}

HSyncEventQueue::~HSyncEventQueue()
{
    qDebug() << "~HSyncEventQueue";
    // The events are the queue's until it hands a finished one on: with the
    // queue gone, nobody else would ever free them.
    dropQueued(nullptr);
    if (mCurrentEvent) {
        disconnectEvent(mCurrentEvent);
        mCurrentEvent->deleteLater();
        mCurrentEvent = nullptr;
    }
}

bool HSyncEventQueue::addEvent(SyncEvent *syncEvent)
{
    if (!syncEvent)
        return false;
    auto *event = qobject_cast<HAbstractEvent *>(syncEvent);
    if (!event) {
        log().error(QStringLiteral("Refusing foreign event %1").arg(syncEvent->describe()));
        syncEvent->deleteLater();
        return false;
    }
    log().trace(QStringLiteral("Adding event %1").arg(event->describe()));
    if (event->type() != EmptyEventType)
        emit working(true);
    mEventQueue.push_back(event);
    if (event->type() == ConfirmStateEventType)
        log().trace(QStringLiteral("Queing confirm"));
    else
        log().trace(QStringLiteral("Queued event %1").arg(event->describe()));
    pushNextEvent();
    return true;
}

bool HSyncEventQueue::pushNextEvent()
{
    if (mCurrentEvent) {
        qDebug() << "pushNextEvent"
                 << "isProcessing";
        return false;
    }
    if (mEventQueue.empty()) {
        qDebug() << "pushNextEvent"
                 << "mEventQueue.isEmpty()";
        return false;
    }
    HAbstractEvent *event = mEventQueue.front();
    mEventQueue.pop_front();
    mCurrentEvent = event;

    connect(event, &HAbstractEvent::eventStarted, this, &HSyncEventQueue::eventStarted);
    connect(event, &HAbstractEvent::eventAborted, this, &HSyncEventQueue::eventAborted);
    // Queued: the event's own stack unwinds before the queue hands it on.
    QPointer<HAbstractEvent> guard(event);
    connect(
        event, &HAbstractEvent::eventCompleted, this,
        [this, guard] {
            if (guard)
                completeEvent(guard);
        },
        Qt::QueuedConnection);

    if (event->stillNeeded() && event->isValid()) {
        log().trace(QStringLiteral("Starting event %1").arg(event->describe()));
        event->start();
        if (!mWorkingTimer.isActive())
            mWorkingTimer.start();
        return true;
    }
    mSkippedEvents.append(event);
    QMetaObject::invokeMethod(event, &HAbstractEvent::eventCompleted, Qt::QueuedConnection);
    return true;
}

void HSyncEventQueue::eventCompleted()
{
    if (auto *event = qobject_cast<HAbstractEvent *>(sender()))
        completeEvent(event);
}

void HSyncEventQueue::completeEvent(HAbstractEvent *event)
{
    if (event != mCurrentEvent) {
        log().error(QStringLiteral("invalid sender in eventCompleted %1").arg(event->describe()));
        return;
    }
    disconnectEvent(event);
    if (event->authFailed())
        log().warn(QStringLiteral("authentication error. going quiet"));
    if (mAborting) {
        mAborting = false;
        if (!mEventQueue.empty())
            log().error(QStringLiteral("Event queue not empty :S %1").arg(mEventQueue.size()));
        event->clearWorkingFiles();
    }
    if (event->type() == DeletePathEventType) {
        if (auto *target = dynamic_cast<RemoteDeleteTarget *>(event))
            mRecentDeletes = QStringList { target->localPath() };
        QTimer::singleShot(1000, this, &HSyncEventQueue::clearRecentDelete);
    }
    if (mSkippedEvents.contains(event))
        mSkippedEvents.removeAll(event);
    else
        log().trace(
            QStringLiteral("Completed event %1 - %2 left").arg(event->describe()).arg(mEventQueue.size()));
    if (mEventQueue.empty())
        mRecentDeletes.clear();
    mCurrentEvent = nullptr;
    if (mEventQueue.empty()) {
        emit working(false);
        mWorkingTimer.stop();
    }
    emit eventFinished(event);
}

void HSyncEventQueue::disconnectEvent(HAbstractEvent *event)
{
    disconnect(event, nullptr, this, nullptr);
}

void HSyncEventQueue::eventStarted()
{
    if (auto *event = qobject_cast<HAbstractEvent *>(sender()))
        log().trace(QStringLiteral("Event Started %1").arg(event->describe()));
}

void HSyncEventQueue::eventAborted() { }

void HSyncEventQueue::clearRecentDelete()
{
    // The list itself stays until the queue drains or the next remote delete
    // replaces it: the watcher's echo of a large delete may come late.
}

void HSyncEventQueue::workingTick()
{
    if (mCurrentEvent)
        log().trace(QStringLiteral("Still working on %1").arg(mCurrentEvent->describe()));
}

HAbstractEvent *HSyncEventQueue::firstQueuedOfType(int type) const
{
    for (HAbstractEvent *event : mEventQueue) {
        if (event->type() == type)
            return event;
    }
    return nullptr;
}

HAbstractEvent *HSyncEventQueue::queuedEmptyEvent() const
{
    return firstQueuedOfType(EmptyEventType);
}

HAbstractEvent *HSyncEventQueue::queuedUploadEvent() const
{
    return firstQueuedOfType(UploadEventType);
}

HAbstractEvent *HSyncEventQueue::lastQueuedEvent() const
{
    return mEventQueue.empty() ? nullptr : mEventQueue.back();
}

bool HSyncEventQueue::lastQueuedIsDownload() const
{
    return !mEventQueue.empty() && mEventQueue.back()->type() == DownloadEventType;
}

bool HSyncEventQueue::hasQueuedLocalConfirm() const
{
    return firstQueuedOfType(ConfirmLocalStateEventType) != nullptr;
}

bool HSyncEventQueue::hasQueuedUpload() const
{
    return firstQueuedOfType(UploadEventType) != nullptr;
}

bool HSyncEventQueue::isConfirming() const
{
    if (!mCurrentEvent)
        return false;
    if (mCurrentEvent->type() == ConfirmStateEventType)
        return true;
    return !mEventQueue.empty() && mEventQueue.front()->type() == ConfirmStateEventType;
}

bool HSyncEventQueue::hasMoveCovering(const QString &path) const
{
    if (mCurrentEvent && mCurrentEvent->type() == MoveEventType)
        return mCurrentEvent->coversPath(path);
    for (HAbstractEvent *event : mEventQueue) {
        if (event->type() == MoveEventType && event->coversPath(path))
            return true;
    }
    return false;
}

bool HSyncEventQueue::hasMoveFrom(const QString &path) const
{
    if (mCurrentEvent && mCurrentEvent->movesAway(path))
        return true;
    for (HAbstractEvent *event : mEventQueue) {
        if (event->movesAway(path))
            return true;
    }
    return false;
}

bool HSyncEventQueue::hasDownloadCovering(const QString &path) const
{
    const auto downloads = [&path](const HAbstractEvent *event) {
        return event && (event->type() == DownloadEventType || event->type() == RestoreEventType)
            && event->coversPath(path);
    };
    if (downloads(mCurrentEvent))
        return true;
    for (HAbstractEvent *event : mEventQueue) {
        if (downloads(event))
            return true;
    }
    return false;
}

bool HSyncEventQueue::currentEventCovers(const QString &path) const
{
    if (!mCurrentEvent)
        return false;
    if (mCurrentEvent->type() == UploadEventType)
        return mCurrentEvent->coversPath(path);
    if (mCurrentEvent->type() == ConfirmStateEventType) {
        if (auto *confirm = dynamic_cast<const ConfirmationCoverage *>(mCurrentEvent))
            return confirm->uploadCovers(path);
    }
    return false;
}

bool HSyncEventQueue::deleteCovers(const QString &path) const
{
    if (mCurrentEvent && mCurrentEvent->type() == DeletePathEventType)
        return mCurrentEvent->coversPath(path);
    if (mCurrentEvent && mCurrentEvent->type() == ConfirmStateEventType) {
        auto *confirm = dynamic_cast<const ConfirmationCoverage *>(mCurrentEvent);
        return confirm && confirm->pendingDeleteCovers(path);
    }
    return !mRecentDeletes.isEmpty() && recentDeleteCovers(path);
}

bool HSyncEventQueue::recentDeleteCovers(const QString &path) const
{
    for (const QString &deleted : mRecentDeletes) {
        if (!deleted.isEmpty() && atOrBelow(path, deleted)) {
            log().trace(
                QStringLiteral("Ignoring local delete %1 due to remote delete event %2").arg(path, deleted));
            return true;
        }
    }
    return false;
}

bool HSyncEventQueue::cancelDownloadsUnder(const QString &path)
{
    bool result = false;
    if (mCurrentEvent
        && (mCurrentEvent->type() == DownloadEventType || mCurrentEvent->type() == RestoreEventType)) {
        if (auto *download = dynamic_cast<DownloadCancelling *>(mCurrentEvent))
            result = download->cancelFilesUnder(path);
    }
    for (HAbstractEvent *event : mEventQueue) {
        if (event->type() != DownloadEventType)
            continue;
        auto *download = dynamic_cast<DownloadCancelling *>(event);
        if (download && download->cancelFilesUnder(path))
            result = true;
    }
    return result;
}

void HSyncEventQueue::dropQueued(HUuid *newest)
{
    while (!mEventQueue.empty()) {
        HAbstractEvent *event = mEventQueue.front();
        mEventQueue.pop_front();
        if (newest) {
            const HUuid id = event->uuid();
            if (!id.isNull() && uuidTimeMs(id) > uuidTimeMs(*newest))
                *newest = id;
        }
        event->clearWorkingFiles();
        event->deleteLater();
    }
}

void HSyncEventQueue::resetToConfirm(const HUuid &uuid)
{
    if (mCurrentEvent && mCurrentEvent->type() == ConfirmStateEventType) {
        log().trace(QStringLiteral("Already confirming. Not resetting"));
        return;
    }
    const int count = int(mEventQueue.size());
    HUuid best = uuid;
    dropQueued(&best);
    log().trace(
        QStringLiteral(" Cleared %1 queued and added a confirm for %2").arg(count).arg(best.toString()));
    if (!mConfirmFactory) {
        log().error(QStringLiteral("No full state confirmation available for %1").arg(best.toString()));
        return;
    }
    if (HAbstractEvent *confirm = mConfirmFactory(best))
        addEvent(confirm);
}

bool HSyncEventQueue::abort()
{
    mAborting = true;
    if (!mCurrentEvent)
        return true;
    dropQueued(nullptr);
    HAbstractEvent *event = mCurrentEvent;
    if (!event->abortEvent()) {
        log().trace(QStringLiteral("Waiting for aborted event to return %1").arg(event->describe()));
        return false;
    }
    log().trace(QStringLiteral("Successfully aborted %1").arg(event->describe()));
    disconnectEvent(event);
    mSkippedEvents.removeAll(event);
    mCurrentEvent = nullptr;
    mWorkingTimer.stop();
    event->deleteLater();
    return true;
}

void HSyncEventQueue::saveFolderStates()
{
    if (mContext && mContext->folder_cache)
        mContext->folder_cache->saveFolderStates();
}

int HSyncEventQueue::overlayState(const QString &path)
{
    return mContext && mContext->path_watcher ? mContext->path_watcher->overlayState(path) : 0;
}

QStringList splitNonEmpty(const QString &text, const QString &separator)
{
    return text.split(separator, Qt::SkipEmptyParts, Qt::CaseSensitive);
}

} // namespace HSync
