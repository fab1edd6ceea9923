/*
 * Takes requests from other threads, runs them as network tasks on the worker's thread and turns
 * their outcomes into signals. addRequest fills m_pending; a work step sorts that into activations
 * and general requests, and startPass starts tasks while slots are free. A task's finished() only
 * leaves its id in m_finished, and the next serviceCompleted reports the request or puts it back.
 * requestMutex() guards these lists and is not recursive; it is held while results are emitted, so
 * a directly connected slot must not call addRequest.
 */
#include "networkmanagerworker.h"

#include "connection.h"
#include "createmountpointtask.h"
#include "deletedirtask.h"
#include "deletefiletask.h"
#include "deletemountpointtask.h"
#include "getmaintanancetasktask.h"
#include "getreuploadlisttask.h"
#include "logger.h"
#include "restoremountpointtask.h"
#include "taskfactory.h"
#include <QScopeGuard>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("NMW"));
    return logger;
}

// Requests of a folder that is going away end as cancelled, never silently.
Error deactivated()
{
    return Error(Error::Cancelled, QStringLiteral("The backup folder was deactivated"));
}

} // namespace

NetworkManagerWorker::NetworkManagerWorker(
    const QString &userName, const QString &password, const Harvo::AccountDevice &device)
    : AbstractNetworkManagerWorker(userName, password, device)
{
}

// Members are destroyed in reverse order, so m_finished is gone before m_running deletes its
// tasks. Cutting their signals here keeps a late finished() from reaching requestFinished in
// between.
NetworkManagerWorker::~NetworkManagerWorker()
{
    for (auto &running : m_running) {
        if (running.second->task)
            running.second->task->disconnect(this);
    }
}

void NetworkManagerWorker::addRequest(std::unique_ptr<Request> request)
{
    if (!request)
        return;
    QMutexLocker lock(&requestMutex());
    m_pending.push_back(std::move(request));
}

int NetworkManagerWorker::activatedCount() const
{
    QMutexLocker lock(&const_cast<NetworkManagerWorker *>(this)->requestMutex());
    return m_connections.size();
}

// Only notes the id, because the task is still emitting its signal and must not be deleted here.
// Ids no longer in m_running are ignored.
void NetworkManagerWorker::requestFinished(int id)
{
    QMutexLocker lock(&requestMutex());
    if (m_running.count(id))
        m_finished.append(id);
}

// Only m_running counts: requests in m_pending or the queues, retries included, do not hold the
// drain up.
bool NetworkManagerWorker::isDrained()
{
    // While draining the base no longer runs the work step: finished tasks
    // are reported here, or the drain would wait for them until its limit.
    serviceCompleted();
    QMutexLocker lock(&requestMutex());
    return m_running.empty();
}

void NetworkManagerWorker::work()
{
    // Must come before the lock below, as it takes requestMutex() itself, and before startPass, so
    // that slots of finished tasks can be refilled in this tick.
    serviceCompleted();
    if (workerState().first != StateRunning || stopRequested())
        return;
    checkCredentials();

    // A request being queued must not hold up the tick; the next one takes it.
    if (!requestMutex().tryLock())
        return;
    const auto unlock = qScopeGuard([this] { requestMutex().unlock(); });
    // Order is kept within each queue but not between the two. If a file deletion for folder 7 and
    // then its activation arrive in one batch, the activation runs first and the deletion finds a
    // connection.
    for (RequestPtr &request : m_pending) {
        if (request->operation == Activate || request->operation == Deactivate)
            m_activations.push_back(std::move(request));
        else
            m_general.push_back(std::move(request));
    }
    m_pending.clear();
    startPass();
}

// The first call for a folder decides whether its connection is made for the sync device or for
// this device; later calls get the stored one, whatever forSync says.
std::shared_ptr<Hftp::Connection> NetworkManagerWorker::connectionFor(const Request &request, bool forSync)
{
    auto it = m_connections.find(request.mountpointId);
    if (it != m_connections.end())
        return it.value();
    const bool sync = forSync && request.mountpoint.type == Mountpoint::SyncFolder;
    auto connection
        = std::make_shared<Hftp::Connection>(network(), sync ? request.mountpoint.device : device().name,
            QString(), sync ? QStringLiteral("wat") : device().type, device().sid, request.mountpoint.name,
            request.mountpoint.path, sync ? 's' : '\0', request.mountpointId);
    m_connections.insert(request.mountpointId, connection);
    return connection;
}

void NetworkManagerWorker::activate(const Request &request)
{
    connectionFor(request, true);
    emit available(request.mountpointId);
}

void NetworkManagerWorker::deactivate(const Request &request, std::deque<RequestPtr> &ended)
{
    const int folder = request.mountpointId;
    m_connections.remove(folder);
    for (auto it = m_general.begin(); it != m_general.end();) {
        if ((*it)->mountpointId != folder) {
            ++it;
            continue;
        }
        ended.push_back(std::move(*it));
        it = m_general.erase(it);
    }
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (it->second->mountpointId != folder) {
            ++it;
            continue;
        }
        Hftp::NetworkRequest *task = it->second->task.get();
        // Must precede abort(): a finished() emitted from inside it would call requestFinished
        // directly, which would block on the requestMutex() already held here.
        task->disconnect(this);
        task->abort();
        // The task may have finished without being serviced yet; its id must not outlive the
        // m_running entry.
        m_finished.removeAll(it->first);
        ended.push_back(std::move(it->second));
        it = m_running.erase(it);
    }
}

// Returns a started task that the caller must own, or null with *refusal filled in. Service tasks
// need no connection; file and folder deletions are refused without one, and unknown combinations
// end as InvalidRequest.
Hftp::NetworkRequest *NetworkManagerWorker::startTask(
    Request &request, Hftp::Connection *connection, Error *refusal)
{
    if (request.requestClass == ServiceTask) {
        if (request.operation == ReuploadList)
            return Hftp::start_task<Hftp::GetReuploadListTask>(network());
        if (request.operation == MaintenanceTasks)
            return Hftp::start_task<Hftp::GetMaintananceTaskTask>(network());
    }
    if (request.requestClass == BackupFolder) {
        // A creation or removal may come before the folder's activation: it
        // makes the connection itself.
        if (!connection)
            connection = connectionFor(request, false).get();
        // The bare pointer from connectionFor stays valid because m_connections holds the shared
        // one. An operation not listed here drops through to the refusal at the end.
        switch (request.operation) {
        case Create:
            return connection->createMountpoint();
        case Delete:
            return connection->deleteMountpoint();
        case Restore:
            return connection->restoreMountpoint();
        default:
            break;
        }
    } else if (!connection) {
        *refusal = Error(Error::UnavailableMountpoint,
            QStringLiteral("This mountpoint (%1) has not been activated by the mountpoint manager(%2)")
                .arg(request.mountpointId)
                .arg(m_connections.size()));
        return nullptr;
    } else if (request.operation == Delete && request.requestClass == FileEntry) {
        Hftp::FileMetaData file;
        file.localPath = request.path;
        file.id = request.id;
        return connection->deleteFile(file);
    } else if (request.operation == Delete && request.requestClass == FolderEntry) {
        return connection->deleteDir(request.path);
    }
    *refusal = Error(Error::InvalidRequest,
        QStringLiteral("The request type '%1 : %2 : %3' was not understood by the worker")
            .arg(request.operation)
            .arg(request.requestClass)
            .arg(request.path));
    return nullptr;
}

void NetworkManagerWorker::startPass()
{
    std::deque<RequestPtr> ended;
    while (!m_activations.empty()) {
        RequestPtr request = std::move(m_activations.front());
        m_activations.pop_front();
        if (request->operation == Activate) {
            activate(*request);
        } else {
            deactivate(*request, ended);
            for (const RequestPtr &cancelled : ended)
                report(*cancelled, deactivated());
            for (RequestPtr &cancelled : ended) {
                // Requests that were still queued have no task. An aborted one goes through
                // deleteLater(), so it is not destroyed until control is back in the event loop.
                if (cancelled->task)
                    cancelled->task.release()->deleteLater();
            }
            ended.clear();
            emit unavailable(request->mountpointId);
        }
    }

    // Activations above went ahead regardless; with another check result the general requests stay
    // queued for a later tick.
    const int check = checkState();
    if (check != CheckIdle && check != CheckQuarantined)
        return;
    // A refused request takes no slot. With four tasks running and five requests queued, the first
    // of them refused, the next two start and the last two wait.
    while (m_running.size() < size_t(MaxRunning) && !m_general.empty()) {
        RequestPtr request = std::move(m_general.front());
        m_general.pop_front();
        const auto connection = m_connections.value(request->mountpointId);
        Error refusal;
        Hftp::NetworkRequest *task = startTask(*request, connection.get(), &refusal);
        if (!task) {
            report(*request, refusal);
            continue;
        }
        request->task.reset(task);
        connect(task, &Hftp::NetworkRequest::finished, this, &NetworkManagerWorker::requestFinished);
        m_running[task->id()] = std::move(request);
    }
}

void NetworkManagerWorker::serviceCompleted()
{
    // Collected under the lock and queued after it, because addRequest locks the same mutex.
    std::deque<RequestPtr> putBack;
    {
        QMutexLocker lock(&requestMutex());
        while (!m_finished.isEmpty()) {
            const int id = m_finished.takeFirst();
            auto found = m_running.find(id);
            if (found == m_running.end()) {
                qDebug() << Q_FUNC_INFO << "Completed but not in queue" << id;
                continue;
            }
            RequestPtr request = std::move(found->second);
            m_running.erase(found);
            Hftp::NetworkRequest *task = request->task.get();
            const Error err = task->lastError();
            // The count travels with the request, so it runs at most three times: failures with
            // retries at 0 and 1 are put back, the next one, at 2, is reported.
            if (err.code() == Error::NetworkDisabled && request->retries < MaxNetworkRetries) {
                log().trace(QStringLiteral("Retrying request due to disabled network object"));
                request->task.release()->deleteLater();
                ++request->retries;
                putBack.push_back(std::move(request));
                continue;
            }
            // The creation itself is not reported. Its restore starts with a fresh retry count,
            // and report() sends that outcome as created(), so the caller still gets one result.
            if (err.code() == Error::Incomplete && request->requestClass == BackupFolder
                && request->operation == Create) {
                auto restore = std::make_unique<Request>();
                restore->requestClass = BackupFolder;
                restore->operation = Restore;
                restore->mountpoint = request->mountpoint;
                restore->mountpointId = request->mountpointId;
                restore->path = request->path;
                restore->parentId = request->parentId;
                restore->sync = request->sync;
                putBack.push_back(std::move(restore));
                request->task.release()->deleteLater();
                continue;
            }
            // Done whatever the outcome; file and folder deletions are then refused until an
            // activation or a folder request makes a new connection.
            if (request->requestClass == BackupFolder && request->operation == Delete)
                m_connections.remove(request->mountpointId);
            report(*request, err, task);
            request->task.release()->deleteLater();
        }
    }
    for (RequestPtr &request : putBack)
        addRequest(std::move(request));
}

// For backup folders only Delete is told apart, so restores also end as created(). Without a task,
// as after a refusal, the list signals carry empty lists.
void NetworkManagerWorker::report(
    const Request &request, const Error &error, const Hftp::NetworkRequest *task)
{
    switch (request.requestClass) {
    case BackupFolder:
        if (request.operation == Delete)
            emit removed(request.mountpoint, error);
        else
            emit created(request.mountpoint, error);
        break;
    case FileEntry:
    case FolderEntry:
        emit removed(request.mountpointId, request.path, request.id, request.parentId,
            request.requestClass == FolderEntry, request.sync, error);
        break;
    case ServiceTask:
        if (request.operation == ReuploadList) {
            const auto *list = qobject_cast<const Hftp::GetReuploadListTask *>(task);
            emit gotreuploadlist(list ? list->checksums() : std::vector<QString>(), error);
        } else {
            const auto *tasks = qobject_cast<const Hftp::GetMaintananceTaskTask *>(task);
            std::vector<QString> names;
            if (tasks) {
                for (const QString &name : tasks->tasks())
                    names.push_back(name);
            }
            emit gotmaintanencetasks(names, error);
        }
        break;
    default:
        break;
    }
    if (error.code() != Error::NoError && error.code() != Error::Cancelled)
        emit failure(error);
}
