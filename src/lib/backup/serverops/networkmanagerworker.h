#pragma once

#include "abstractnetworkmanagerworker.h"
#include "error.h"
#include "folders/mountpoint.h"
#include "networkrequest.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace Hftp {
class Connection;
}

// Runs the backup engine's requests to the service on its own thread, at most
// MaxRunning at a time. Activations and deactivations of backup folders go
// first and never wait for a slot. Every request that is handed over ends in
// exactly one result signal, also when it is refused, put out of a
// deactivated folder's queue or aborted by the deactivation.
//
// A deactivation aborts the folder's running tasks and drops their replies, so
// nothing of the folder is reported after its unavailable().
//
//   pending --distribute--> queued --start--> running --finished--> reported
//      ^                                        |
//      +--- NetworkDisabled (at most twice) ----+   creation found deleted:
//                                                   a restore is queued instead
class NetworkManagerWorker : public AbstractNetworkManagerWorker
{
    Q_OBJECT

public:
    enum RequestClass { FileEntry = 0, FolderEntry = 1, BackupFolder = 2, ServiceTask = 3 };
    enum Operation {
        Delete = 0,
        Create = 2,
        Activate = 9,
        Deactivate = 10,
        Restore = 11,
        MaintenanceTasks = 12,
        ReuploadList = 13,
    };

    static constexpr int MaxRunning = 6;
    static constexpr int MaxNetworkRetries = 2;

    struct Request
    {
        int requestClass = FileEntry;
        int operation = Delete;
        Mountpoint mountpoint;
        int mountpointId = -1;
        QString path;
        int id = 0;
        int parentId = 0;
        bool sync = false;
        int retries = 0;
        std::unique_ptr<Hftp::NetworkRequest> task;
    };

    NetworkManagerWorker(
        const QString &userName, const QString &password, const Harvo::AccountDevice &device);
    ~NetworkManagerWorker() override;

    void addRequest(std::unique_ptr<Request> request);
    // Folders with a connection; read on the worker's thread or in tests after a stop.
    int activatedCount() const;

signals:
    void created(Mountpoint mountpoint, Error error);
    void removed(Mountpoint mountpoint, Error error);
    void removed(int mountpoint, QString path, int id, int parentid, bool folder, bool sync, Error error);
    void failure(Error error);
    void available(int id);
    void unavailable(int id);
    void gotmaintanencetasks(std::vector<QString> tasks, Error err);
    void gotreuploadlist(std::vector<QString> checksums, Error err);

public slots:
    void requestFinished(int id);

protected:
    void work() override;
    bool isDrained() override;

private:
    using RequestPtr = std::unique_ptr<Request>;

    void serviceCompleted();
    void startPass();
    void activate(const Request &request);
    // Ends the folder's queued and running requests with Cancelled.
    void deactivate(const Request &request, std::deque<RequestPtr> &ended);
    std::shared_ptr<Hftp::Connection> connectionFor(const Request &request, bool forSync);
    Hftp::NetworkRequest *startTask(Request &request, Hftp::Connection *connection, Error *refusal);
    // Emits the one result of a request; failures also as failure().
    void report(const Request &request, const Error &error, const Hftp::NetworkRequest *task = nullptr);

    // Under requestMutex().
    std::deque<RequestPtr> m_pending;
    std::deque<RequestPtr> m_activations;
    std::deque<RequestPtr> m_general;
    std::map<int, RequestPtr> m_running;
    QList<int> m_finished;
    QHash<int, std::shared_ptr<Hftp::Connection>> m_connections;
};
