#pragma once

#include "db/syncactivity.h"
#include "eventapi/syncevent.h"
#include "huuid.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

namespace Hftp {
class cancellable;
}

namespace HSync {

struct hsynccontext;

// One unit of sync work, run by the event queue on the sync thread.
//
//   made --addEvent--> waiting --stillNeeded && isValid--> started --> eventCompleted
//                         |                                   |
//                         +--skipped (completed unstarted)----+--abortEvent
//
// An event ends with exactly one eventCompleted; the queue then hands it to
// the sync manager (eventFinished), which reads the outcome and frees it.
class HAbstractEvent : public SyncEvent
{
    Q_OBJECT

public:
    ~HAbstractEvent() override;

    virtual bool start() = 0;
    // true: stopped, may be freed at once; false: eventCompleted still follows.
    virtual bool abortEvent() = 0;
    virtual bool stillNeeded() { return true; }
    virtual bool coversPath(const QString &path) const;
    // The item at path, or a folder above it, leaves its place by this event.
    virtual bool movesAway(const QString &) const { return false; }
    // Handles files below this folder.
    bool coversPathHook(const QString &path) const override;
    // Performs the rename of from to to itself.
    bool coversPathPair(const QString &from, const QString &to) const override;
    bool authFailed() const override { return mAuthenticationFailed; }

    void addActivity(const SyncActivity &activity);
    void addActivities(const QList<SyncActivity> &activities);
    QList<SyncActivity> activities() const override { return mActivities; }

    void addWorkingFile(const QString &path);
    void removeWorkingFile(const QString &path);
    void clearWorkingFiles();
    const QSet<QString> &workingFiles() const { return mWorkingFiles; }

    bool isStarted() const { return mStarted; }
    void markStarted() { mStarted = true; }
    bool isAborted() const { return mAborted; }

    // The event's key in the registry of live events.
    int instanceNumber() const { return mInstanceNumber; }
    // Live events: number to registry name, for the sync manager's stop report.
    static int liveCount();
    static QHash<int, QString> liveEvents();

    // The remote path moved below the local root ("//" collapsed); empty when
    // the remote path does not lie inside the remote root.
    QString localPathFor(const QString &remotePath) const;
    // "/a/b/" for /r/a/b/name below the remote root /r.
    QString remoteFolderPart(const QString &remotePath) const;

    const std::shared_ptr<hsynccontext> &context() const { return mContext; }
    // The running sync's roots: remote (first) and local (second).
    QString remoteRoot() const;
    QString localRoot() const;
    // The local path moved below the remote root; empty outside the local root.
    QString remotePathFor(const QString &localPath) const;

signals:
    void eventStarted();
    void eventCompleted();
    void eventAborted();

protected:
    explicit HAbstractEvent(const QString &registryName);

    // Completion from the event loop, after the current call has returned.
    void completeLater();
    // Marks the event aborted and cancels its outstanding requests; true, as
    // abortEvent answers for an event that may be freed at once.
    bool abortRequests();

    std::shared_ptr<hsynccontext> mContext;
    std::shared_ptr<Hftp::cancellable> mCancellable;
    int mInstanceNumber = 0;
    QList<SyncActivity> mActivities;
    bool mAborted = false;
    bool mAuthenticationFailed = false;
    bool mStarted = false;
    QSet<QString> mWorkingFiles;
};

} // namespace HSync
