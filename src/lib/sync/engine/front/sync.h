#pragma once

#include "blocks/blockstate.h"
#include "config/syncdata.h"
#include "db/block.h"
#include "error.h"
#include "front/blockproblems.h"
#include "front/pathstates.h"
#include "syncmanagermessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QThread;
class QTimer;

namespace HSync {

class sync_thread_wrapper;

// The main thread's face of the sync engine: starts and stops sync, moves
// the sync folder, answers overlay questions and relays the engine's
// announcements. All work runs on the sync thread, which the front end owns
// and reaches only by queued calls; completions run later on the main
// thread, in the order they were given, and every one is called exactly
// once.
//
//   idle --start--> starting --ok--> started --stop--> stopping --> idle
//     ^                |  ^                                           |
//     +----failed------+  | retry timer                               |
//     |                v  |                                           |
//     +-----stop---- waiting (sync folder missing, database unusable) |
//     +---------------------------------------------------------------+
//   waiting: the user is told, and the start is tried again by itself.
//   moving: a move on its way (only while not started), beside these.
class Sync : public QObject
{
    Q_OBJECT

public:
    using Completion = std::function<void(Error)>;
    using MoveCompletion = std::function<void(Error, std::shared_ptr<HSync::syncdata>)>;
    using QueryCompletion = std::function<void(Error, QString, qint32)>;

    // How long stopThread waits for the sync thread to end.
    static constexpr int ThreadStopMs = 10000;

    Sync(const QString &service_url, const QString &service_url_2, const QString &web_host);
    ~Sync() override;

    void start(Completion done);
    void stop(Completion done);
    void move(const QString &newParent, MoveCompletion done);
    void query(const QString &path, QueryCompletion done);
    void retry_errors();
    bool isRunning() const { return m_started || m_starting; }
    bool isStarted() const { return m_started; }

    // The sync-state file of the settings' sync folder becomes the current
    // configuration when it belongs to them (syncdata::loadMatching);
    // false, and no configuration, otherwise.
    bool loadState(const syncdata &settings);
    std::shared_ptr<syncdata> currentConfiguration() const { return m_config; }

    // Ends the session still running, quits the sync thread and waits for
    // it. A thread that does not end in time is left to the process's exit,
    // never destroyed while it runs.
    void stopThread();
    bool threadRunning() const;

    // Relays the blocked operations of every session to the problems model,
    // a QObject that is also BlockProblems; its calls are queued, and dropped
    // once the model is gone. The model is not owned.
    template <class Model> void connectBlockIndex(Model *model) { connectBlockIndex(model, model); }
    void connectBlockIndex(QObject *context, BlockProblems *problems);

public slots:
    void reupload_please(missing_files_vector files);
    // The download queue's answer to download_please.
    void download_completed(SyncManagerMessage::SyncFile file, Error err);

signals:
    void abort_sync_downloads();
    void errors(std::shared_ptr<HSync::BlockState> state);
    void startShare(QString path);
    void openUrl(QUrl url);
    void working(bool working);
    void download_please(SyncManagerMessage::SyncFile file);

private slots:
    void started(Error err);
    void stopped(Error err);
    void moved(Error err, std::shared_ptr<HSync::syncdata> data);
    void query_response(QString path, qint32 state);

public:
    // Waits before a start is tried again: a missing sync folder is looked
    // for at the first delay, a database that would not open at growing ones.
    static constexpr int StartRetryFirstMs = 10000;
    static constexpr int StartRetryMaxMs = 300000;
    // The sync-problem row of a start that waits.
    static constexpr qint64 StartProblemBlockId = -3;
    // Scales the retry delays (tests).
    void setStartRetryScale(double scale) { m_retryScale = scale; }

private:
    void blockAdded(const HSync::Block &block);
    void blockRemoved(const HSync::Block &block);
    bool startAgainLater(const Error &err);
    void tellStartProblem(const Error &err);
    void clearStartProblem();

    QTimer *m_retryTimer = nullptr;
    int m_retryDelay = 0;
    double m_retryScale = 1.0;
    bool m_stopAfterStart = false;
    Error m_startProblem;
    HSync::Block m_startProblemBlock;

    bool m_started = false;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_moving = false;
    std::shared_ptr<syncdata> m_config;
    std::shared_ptr<sync_thread_wrapper> m_wrapper;
    QPointer<QObject> m_model;
    BlockProblems *m_problems = nullptr;
    QThread *m_thread = nullptr;
    QList<Completion> m_startCallbacks;
    QList<Completion> m_stopCallbacks;
    MoveCompletion m_moveCallback;
    QHash<QString, QList<QueryCompletion>> m_queries;
};

} // namespace HSync
