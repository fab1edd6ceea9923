#pragma once

#include "error.h"
#include "shellpathstate.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

// The application's handle on the backup coordinator, which lives in the
// backup thread: requests go there as queued calls, answers come back as
// queued signals. Lives in the main thread; needs no lock.
//
//   idle --start--> running --stopped(ok)--> idle
//     ^               | started(error)         ^
//     +---------------+  --stop--> stopping ---+  (stopped(error): running again)
//
// Every stop caller hears back exactly once: all callers of one stop share its
// answer, and a coordinator that never answers is reported as a timeout.
class backupwrapper : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(Error)>;

    static constexpr int DefaultStopDeadlineMs = 60000;

    // coordinator: not owned; carries the coordinator's slots and signals.
    template <typename Coordinator> explicit backupwrapper(Coordinator *coordinator);
    ~backupwrapper() override;

    void start(Callback cb);
    void stop(Callback cb);
    bool isRunning() const { return m_running && !m_stopping; }
    bool isStopping() const { return m_stopping; }
    void retry_errors();
    void set_sync_root(const QString &path);
    // The sync engine's answer to sync_path_query.
    void sync_path_query_response(const QString &path, shellext::net::PathState state);
    // Sync's downloads go to the coordinator's download queue and their
    // results come back to sync (download_please / download_completed).
    void attach_sync_downloads(QObject *sync);
    void setStopDeadline(int milliseconds) { m_stopDeadline.setInterval(milliseconds); }

    // Whether any facade of the process has the engine running or stopping;
    // what must not run beside the engine asks this.
    static bool engineActive();

signals:
    void share_file_path(QString path);
    void abort_sync_downloads();
    void please_reupload(std::vector<QPair<QString, QString>> files);
    void sync_path_query(QString path);

public slots:
    void started(Error err);
    void stopped(Error err);

private:
    // The calls to the coordinator, each queued into its thread and dropped
    // once it is gone.
    struct Requests
    {
        std::function<void()> start;
        std::function<void()> stop;
        std::function<void()> retryErrors;
        std::function<void(const QString &)> setSyncRoot;
        std::function<void(const QString &, shellext::net::PathState)> answerPathQuery;
        std::function<void(QObject *)> attachSyncDownloads;
    };

    explicit backupwrapper(Requests requests);
    template <typename Coordinator> static Requests requestsTo(Coordinator *coordinator);
    void setState(bool running, bool stopping);
    void answerStops(const Error &err);

    Requests m_requests;
    Callback m_startCallback;
    std::vector<Callback> m_stopCallbacks;
    bool m_stopping = false;
    bool m_running = false;
    QTimer m_stopDeadline;
};

template <typename Coordinator>
backupwrapper::backupwrapper(Coordinator *coordinator)
    : backupwrapper(requestsTo(coordinator))
{
    connect(coordinator, &Coordinator::stopped, this, &backupwrapper::stopped);
    connect(coordinator, &Coordinator::started, this, &backupwrapper::started);
    connect(coordinator, &Coordinator::sync_path_query, this, &backupwrapper::sync_path_query);
    connect(coordinator, &Coordinator::please_reupload, this, &backupwrapper::please_reupload);
    connect(coordinator, &Coordinator::share_file_path, this, &backupwrapper::share_file_path);
    connect(this, &backupwrapper::abort_sync_downloads, coordinator, &Coordinator::abort_sync_downloads);
}

template <typename Coordinator> backupwrapper::Requests backupwrapper::requestsTo(Coordinator *to)
{
    const auto queue = [to](std::function<void()> call) {
        QMetaObject::invokeMethod(to, std::move(call), Qt::QueuedConnection);
    };
    Requests requests;
    requests.start = [to, queue] { queue([to] { to->start(); }); };
    requests.stop = [to, queue] { queue([to] { to->stop(); }); };
    requests.retryErrors = [to, queue] { queue([to] { to->retry_errors(); }); };
    requests.setSyncRoot
        = [to, queue](const QString &path) { queue([to, path] { to->set_sync_root(path); }); };
    requests.answerPathQuery = [to, queue](const QString &path, shellext::net::PathState state) {
        queue([to, path, state] { to->sync_path_query_response(path, state); });
    };
    requests.attachSyncDownloads
        = [to, queue](QObject *sync) { queue([to, sync] { to->attach_sync_downloads(sync); }); };
    return requests;
}
