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
// backup thread: requests go there as queued calls by name, answers come back
// as queued signals. Lives in the main thread; needs no lock.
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
    explicit backupwrapper(QObject *coordinator);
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
    void setState(bool running, bool stopping);
    void answerStops(const Error &err);

    QObject *m_coordinator;
    Callback m_startCallback;
    std::vector<Callback> m_stopCallbacks;
    bool m_stopping = false;
    bool m_running = false;
    QTimer m_stopDeadline;
};
