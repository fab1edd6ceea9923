#pragma once

#include "blocks/blockstate.h"
#include "config/syncdata.h"
#include "db/sharedfolder.h"
#include "db/syncactivity.h"
#include "error.h"
#include "filters/illegalpathcheck.h"
#include "huuid.h"
#include "manager/restartbackoff.h"
#include "push/subscription.h"
#include "syncmanagermessage.h"
#include "watcher/event.h"

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

namespace HNote {
class hnote;
class HNotification;
} // namespace HNote

namespace HSync {

struct hsynccontext;
class FSEvents;
class SyncEvent;
class SyncEventQueue;
class EventRateMeter;
class LocalEventRules;
class RemoteEventRouter;
class ShareRequests;
class TransformInterceptor;
class QuietHold;
class TokenWait;

// Does the sync work of one session on the sync thread: turns local events
// and push notifications into sync events, runs confirmations and restarts,
// and reports its state by signals. One manager runs one session.
//
//   not started --start ok--> running --stop, event aborted--> stopped
//                                |                                ^
//                                +--stop, event still runs--> stopping
//                                                  (its eventFinished)
//
// Within a running session:
//   subscription --> confirmation queued --> events --> idle
//   failed full confirmation --> restart timer (10 s doubling to 10 min,
//   reset by a good confirmation) --> full confirmation
//   authentication failure --> waiting for a token --> token --> running
//   (local events missed meanwhile queue a local confirmation)
class HSyncManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int RestartMinMs = 10 * 1000;
    static constexpr int RestartMaxMs = 10 * 60 * 1000;
    static constexpr int TokenRetryMs = 30 * 1000;
    static constexpr int BlocksTimeoutMs = 2000;
    static constexpr double RateLimit = 150.0;

    HSyncManager(const QString &service_url, const QString &service_url_2, const QString &web_host);
    ~HSyncManager() override;

    Error start(std::shared_ptr<HSync::syncdata> d);
    // done is called exactly once, when the session has stopped: before stop
    // returns or, while an event must still finish, after it has.
    Error stop(std::function<void()> done);

    // In the numbering of the shell extension's path states.
    qint32 pathSyncState(const QString &path) const;

    // For tests and diagnostics.
    bool isStopping() const { return stopping; }
    bool authFailed() const { return auth_failed; }
    bool localEventsMissed() const { return local_events_missed; }
    int confirmFailures() const { return confirm_failures; }
    int restartIntervalMs() const { return restart_backoff.nextMs(); }
    bool restartArmed() const { return restart_timer != -1; }
    std::shared_ptr<hsynccontext> sessionContext() const { return context; }
    std::shared_ptr<SyncEventQueue> eventQueue() const { return queue; }
    const QList<SyncActivity> &collectedActivities() const { return activities; }
    // Completed uploads (kind 0), downloads (2) and remote deletes (6) are
    // shown to the user by whoever installs this; the engine has no widgets.
    using ActivityNotifier = std::function<void(const SyncActivity &)>;
    static void setActivityNotifier(ActivityNotifier notifier);
    // Share changes made elsewhere are told to the user by whoever installs
    // this: the notice's kind (2 to 7) and its two texts.
    using ShareNotifier = std::function<void(int kind, const QString &first, const QString &second)>;
    static void setShareNotifier(ShareNotifier notifier);
    HUuid lastNoteUuid() const { return last_note_uuid; }

    // Compressed time for tests of the restart and token timers.
    void setTimeScale(double scale) { time_scale = scale; }

signals:
    void sync_working(bool working);
    void openUrl(QUrl url);
    void errors(std::shared_ptr<HSync::BlockState> state);
    void mountpoint_unavailiable();
    void mountpoint_availiable();
    void stopped();
    void sync_error(QString title, QString message);
    void set_sync_mp(QString name, QString localpath, QString remotepath);
    void SharesUpdated(SharedFolderSet sharedFolderSet);
    void working(bool is_working);
    void requestToken();
    void setupCompleted();
    void countCompleted(QString result, bool success);
    void updatedConfirmedUuid(HUuid most_recent_confirmed);
    void stop_complete();
    void download_please(SyncManagerMessage::SyncFile file);
    void download_completed(SyncManagerMessage::SyncFile file, Error err);

public slots:
    void setWorking(bool working);
    void SharePathsRequest(QString localpath);
    void GotViewShareCommand(HSync::SharedFolder folder);
    void shouldConfirm(std::shared_ptr<HNote::subscription> sub);
    void retry_blocks_requested();
    void subscribed_ok(std::shared_ptr<HNote::subscription> sub);
    void reupload_please(std::vector<QPair<QString, QString>> files);
    void local_filesystem_event(std::shared_ptr<Event> e);
    // Push notifications of the session's client: PATH and META payloads.
    void add_remote_event(HNote::HNotification &note);
    void add_meta_event(HNote::HNotification &note);

private slots:
    void handleBlocksOnTimeout();
    void TryBlockedUpload(QStringList paths);
    void TryBlockedDownload(QVector<SyncManagerMessage::SyncFile> files);
    void local_filesystem_event_wrapped(std::shared_ptr<Event> e);
    void filesystemDisappeared(QString path);
    void filesystemReappeared(QString path);
    void eventCompleted(HSync::SyncEvent *event);
    void GotShareCommand(QStringList paths);
    void GotViewOnlineCommand(QStringList paths);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    Error checkInitialData(const HSync::syncdata &d);
    Error watchFilesystem(const HSync::syncdata &d);
    void rootWatchLost();
    Error registerRemoteEvents(const HSync::syncdata &d);
    Error saveStateOnClose();
    void finishStop(const std::function<void()> &done);
    void failedEvent(SyncEvent *ev);
    void succeededEvent(SyncEvent *ev);
    void armRestart();
    // The root came back after a refusal: its watches may lie on the file
    // system that was in its place.
    void rewatchRoot();
    void awaitToken();
    void tokenArrived();
    void queueEvent(SyncEvent *ev);
    void queueFullConfirm(const HUuid &uuid);
    void queueLocalConfirm(const HUuid &uuid);
    void confirmTransformRoot(const QString &path);
    LocalEventRules localRules() const;
    bool should_ignore_local_event(const Event &e, QString &reason);
    SyncEvent *make_local_event(const Event &e);
    static int block_kind_of(const Event &e);
    HUuid lastConfirmed() const;
    void setLastConfirmed(const HUuid &uuid);
    int scaled(int ms) const;
    void tryBlocked(SyncEvent *ev, const char *delayed);
    // The share rules: true when the local event was taken care of here.
    bool apply_share_rules(const std::shared_ptr<Event> &e);
    void startSharedFolders();

    // Remote notifications.
    bool isNonSyncEvent(const HNote::HNotification &n) const;
    bool isForAnotherUser(const HNote::HNotification &n) const;
    bool filterRemoteEvent(const HNote::HNotification &n, HUuid &uuid);
    bool matchUnrepresentableName(const HNote::HNotification &n);
    void attachShare(HNote::HNotification &n) const;
    RemoteEventRouter remoteRouter() const;
    QString signedInUser() const;

    std::function<void()> stop_callback;
    int restart_timer = -1;
    bool stopping = false;
    QString service_url;
    QString service_url_2;
    QString web_host;
    QList<SyncActivity> activities;
    std::shared_ptr<hsynccontext> context;
    std::shared_ptr<HNote::hnote> note_client;
    std::shared_ptr<SyncEventQueue> queue;
    std::shared_ptr<FSEvents> fs_events;
    std::shared_ptr<TransformInterceptor> interceptor;
    // New and changed files wait here until they stand still.
    std::unique_ptr<QuietHold> quiet_hold;
    std::unique_ptr<IllegalPathCheck> name_filter;
    int confirm_failures = 0;
    bool verbose_log = false;
    bool local_events_missed = false;
    bool extra_confirm = false;
    bool auth_failed = false;
    HUuid last_note_uuid;

    RestartBackoff restart_backoff { RestartMinMs, RestartMaxMs };
    std::unique_ptr<TokenWait> token_wait;
    std::unique_ptr<EventRateMeter> rate_meter;
    // Made on the sync thread when first needed.
    std::unique_ptr<ShareRequests> share_requests;
    double time_scale = 1.0;
};

} // namespace HSync
