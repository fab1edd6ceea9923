#pragma once

#include "downloadfilemetadata.h"
#include "error.h"
#include "hftptypes.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>

class HNetworkAccessManager;

namespace Hftp {

class DownloadRateController;
class NetworkRequest;
class stub;

// Runs the stubs' calls on the API network thread: one task per call, one
// finished(id, body, error) per call that reached a task.
//
//   call --task starts--> running (in the table) --task finished--> answered
//     |                      |                                        ^
//     |                      +--abort_*----------> (Cancelled) --+
//     +--task cannot start--> answered at once
// Every task, downloads included, is released once its answer has gone out.
class worker : public QObject
{
    Q_OBJECT

public:
    worker();
    ~worker() override;

    // Call ids for all stubs of the process.
    hftp_worker_id next_id() { return m_counter.fetchAndAddOrdered(1) + 1; }
    int running_count() const { return m_running.size(); }
    // Made by initialize() and kept until the worker's thread ends; null before and after.
    HNetworkAccessManager *access() const { return m_access.get(); }
    DownloadRateController *download_rate_controller() const { return m_downloadRate; }

signals:
    void finished(Hftp::hftp_worker_id id, QByteArray data, Error err);
    void stream(Hftp::hftp_worker_id id, QByteArray data);
    void client_disabled();

public slots:
    void initialize();
    void get_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params);
    void post_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params);
    void post_as_named_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params);
    void post_and_process_data(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params,
        QByteArray data, QByteArray contentype);
    void stream_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params);
    void download(Hftp::hftp_worker_id id, Hftp::DownloadFileMetadata metadata);
    void abort_get(Hftp::hftp_worker_id id);
    void abort_post(Hftp::hftp_worker_id id);
    void abort_download(Hftp::hftp_worker_id id);
    // On the worker's thread as it ends: its tasks and the network go with it.
    void release_network();

private:
    enum class Kind { Get, Post, Stream, Download };
    void run(hftp_worker_id id, NetworkRequest *task, Kind kind);
    void complete(hftp_worker_id id, NetworkRequest *task, Kind kind);
    void abortTask(hftp_worker_id id, const char *what);

    QAtomicInt m_counter;
    bool m_initialized = false;
    std::shared_ptr<HNetworkAccessManager> m_access;
    DownloadRateController *m_downloadRate = nullptr;
    QHash<hftp_worker_id, QPointer<NetworkRequest>> m_running;
};

// Starts the process-wide worker on its own thread (a second call while it runs does nothing).
void start_worker();
// Quits the worker thread, waiting at most 100 ms.
void stop_worker();
// Waits up to ms for the worker thread to end after stop_worker(); true when
// none runs.
bool wait_worker(int ms);
// The process-wide worker, null before start_worker().
std::shared_ptr<worker> current_worker();
// A stub in the calling thread bound to the process-wide worker.
std::shared_ptr<stub> make_stub();

} // namespace Hftp
