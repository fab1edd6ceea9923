#pragma once

#include "base/habstractevent.h"
#include "eventapi/synceventqueue.h"
#include "huuid.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

namespace HSync {

struct hsynccontext;

// The sync manager's single line of work: events run one at a time, in the
// order they were added, on the sync thread.
//
//   idle --pushNextEvent--> running --completion (queued)--> idle (eventFinished)
//                              |
//                              +--abort: abortEvent true --> idle, event freed
//                              +--abort: abortEvent false --> running until it completes
//
// A completion is always taken from the event loop, so an event is handed on
// (and may be freed) only after its own call stack has unwound. Events the
// queue drops itself are freed with deleteLater for the same reason.
class HSyncEventQueue : public SyncEventQueue
{
    Q_OBJECT

public:
    using ConfirmFactory = std::function<HAbstractEvent *(const HUuid &)>;

    explicit HSyncEventQueue(std::shared_ptr<hsynccontext> context, QObject *parent = nullptr);
    ~HSyncEventQueue() override;

    // Makes the full state confirmation that resetToConfirm queues.
    void setConfirmFactory(ConfirmFactory factory) { mConfirmFactory = std::move(factory); }
    // The running-event tick, normally 30 s.
    void setWorkingInterval(int ms) { mWorkingTimer.setInterval(ms); }

    // Takes events of this library only; any other is refused and freed.
    bool addEvent(SyncEvent *event) override;
    bool pushNextEvent() override;

    HAbstractEvent *currentEvent() const override { return mCurrentEvent; }
    bool isProcessing() const { return mCurrentEvent != nullptr; }
    bool isBusy() const override { return isProcessing(); }
    bool hasQueuedEvents() const override { return !mEventQueue.empty(); }
    int queuedCount() const { return int(mEventQueue.size()); }
    HAbstractEvent *queuedEmptyEvent() const override;
    HAbstractEvent *queuedUploadEvent() const override;
    HAbstractEvent *lastQueuedEvent() const override;
    bool lastQueuedIsDownload() const;
    bool hasQueuedLocalConfirm() const override;
    bool hasQueuedUpload() const;
    bool isConfirming() const override;
    bool hasMoveCovering(const QString &path) const override;
    bool hasMoveFrom(const QString &path) const override;
    bool hasDownloadCovering(const QString &path) const override;
    bool currentEventCovers(const QString &path) const override;
    bool deleteCovers(const QString &path) const override;
    bool recentDeleteCovers(const QString &path) const;
    bool cancelDownloadsUnder(const QString &path);

    void resetToConfirm(const HUuid &uuid) override;
    bool abort() override;

    void saveFolderStates();
    int overlayState(const QString &path);

public slots:
    void eventStarted();
    void eventCompleted();
    void eventAborted();
    void clearRecentDelete();
    void workingTick();

private:
    HAbstractEvent *firstQueuedOfType(int type) const;
    void completeEvent(HAbstractEvent *event);
    void dropQueued(HUuid *newest);
    void disconnectEvent(HAbstractEvent *event);

    std::shared_ptr<hsynccontext> mContext;
    QList<HAbstractEvent *> mSkippedEvents;
    QStringList mRecentDeletes;
    HAbstractEvent *mCurrentEvent = nullptr;
    // Taken from the front one by one.
    std::deque<HAbstractEvent *> mEventQueue;
    bool mAborting = false;
    QTimer mWorkingTimer;
    ConfirmFactory mConfirmFactory;
};

// The pieces of text between separators, without the empty ones.
QStringList splitNonEmpty(const QString &text, const QString &separator);

} // namespace HSync
