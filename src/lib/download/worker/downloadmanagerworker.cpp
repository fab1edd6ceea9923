/*
 * Takes download requests from other threads and runs them as tasks in its own, one step at a time
 * in work(). A request goes from m_incoming into a database row, is loaded into m_loaded and
 * m_waiting, moves to m_active with a running task, and leaves through completeRequest, which
 * announces its result. Calls from outside only change shared fields under requestMutex; those
 * that need prompt action ask for a step with kick(). Ended tasks just leave their id for
 * processFinished. m_loaded owns the loaded requests, while m_waiting and m_active point into it.
 */
#include "worker/downloadmanagerworker.h"

#include "diskwriteerror.h"
#include "downloadratecontroller.h"
#include "downloadtask.h"
#include "errorhub.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "queue/downloaddatabase.h"
#include "taskfactory.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DLMW"));
    return logger;
}

const char *const kDownloadId = "downloadId";

// Gives -1 without a task. An object that lacks the property gives 0, which matches no row either,
// as SQLite counts these ids from 1.
int downloadIdOf(const QObject *task)
{
    return task ? task->property(kDownloadId).toInt() : -1;
}

} // namespace

DownloadmanagerWorker::DownloadmanagerWorker(int maxDownloads, qint64 rate, const QString &databaseFolder)
    : m_maxDownloads(maxDownloads)
    , m_requestedMaxDownloads(maxDownloads)
    , m_rate(rate)
    , m_requestedRate(rate)
    , m_databaseFolder(databaseFolder)
{
    // Runs once per process, however many workers are made. Qt has to know these types before a
    // signal carrying them can cross to another thread through a queued connection.
    static const bool registered = [] {
        Count::registerMetaType();
        qRegisterMetaType<DownloadRow>("DownloadRow");
        qRegisterMetaType<Hftp::FileMetaData>("Hftp::FileMetaData");
        qRegisterMetaType<Error>("Error");
        return true;
    }();
    Q_UNUSED(registered)
}

// The thread has ended: what is left was never started, and its tasks are gone.
DownloadmanagerWorker::~DownloadmanagerWorker() = default;

void DownloadmanagerWorker::kick()
{
    // Lets one caller through until work() clears the flag, so a burst of 100 requests queues one
    // tick, not 100. The queued call makes tick run in the worker's thread, whichever thread
    // asked.
    if (m_kicked.exchange(true))
        return;
    QMetaObject::invokeMethod(this, &DownloadmanagerWorker::tick, Qt::QueuedConnection);
}

void DownloadmanagerWorker::addRequest(std::unique_ptr<DownloadRequest> request)
{
    QMutexLocker lock(&requestMutex());
    m_incoming.append(std::move(request));
    kick();
}

void DownloadmanagerWorker::abortQueue(qint32 queue)
{
    QMutexLocker lock(&requestMutex());
    // An abort ends what was asked for before it, never what comes after:
    // the requests still incoming are taken aside now, and the rest is
    // aborted before the next step takes new requests in. A queue that is
    // not available holds nothing else (turning unavailable answered it all).
    for (int i = m_incoming.size() - 1; i >= 0; --i) {
        // Walking from the end means takeAt shifts only places already seen, and inserting at the
        // front puts the requests taken here back into their original order.
        if (m_incoming.at(i)->queue == queue)
            m_abortedIncoming.insert(0, m_incoming.takeAt(i));
    }
    if (m_available)
        m_abortQueues.append(queue);
    kick();
}

void DownloadmanagerWorker::setAvailable(bool available)
{
    QMutexLocker lock(&requestMutex());
    // Only the wish is kept, and the last one counts: a stop and a start that both come before the
    // next step leave an available queue running untouched.
    m_wantAvailable = available;
    kick();
}

// Takes effect in the next step and ends no running download. With 4 running and the limit lowered
// to 2, three have to end before startDownloads starts another.
void DownloadmanagerWorker::setMaxDownloads(int maxDownloads)
{
    QMutexLocker lock(&requestMutex());
    m_requestedMaxDownloads = maxDownloads;
}

void DownloadmanagerWorker::setRate(qint64 rate)
{
    QMutexLocker lock(&requestMutex());
    m_requestedRate = rate;
}

void DownloadmanagerWorker::setJobCounts(qint32 queue, const CountPair &counts)
{
    QMutexLocker lock(&requestMutex());
    m_jobCounts.insert(queue, counts);
}

void DownloadmanagerWorker::setOpenBackoff(const OpenBackoff &backoff)
{
    QMutexLocker lock(&requestMutex());
    m_openBackoff = backoff;
}

bool DownloadmanagerWorker::ensureDatabase()
{
    if (m_database)
        return true;
    if (!m_openBackoff.due())
        return false;
    // Network manager and rate controller are made here and not in the constructor, because a
    // QObject belongs to the thread that creates it and this runs in the worker's. They are kept
    // when the database fails to open, so a later attempt does not make them again.
    if (!m_network)
        m_network = std::make_unique<HNetworkAccessManager>();
    if (!m_rateController) {
        m_rateController = std::make_unique<Hftp::DownloadRateController>();
        m_rateController->start_period_timer(m_rate);
    }
    // Held locally until it is open. A failed one is dropped and the next attempt starts with a
    // new object, so a set m_database means that opening succeeded.
    auto database = std::make_unique<DownloadDatabase>(m_databaseFolder);
    const Error opened = database->open();
    if (opened.code() != Error::NoError) {
        emit failure(opened);
        if (m_openBackoff.failed())
            Errorhub::instance()->reportError(
                OpenBackoff::describe(m_databaseFolder, opened), diskerror::DataFolderContext);
        log().warn(QStringLiteral("Unable to open the download queue, next attempt in %1 ms: %2")
                       .arg(m_openBackoff.delay())
                       .arg(opened.message()));
        return false;
    }
    m_openBackoff.succeeded();
    m_database = std::move(database);
    return true;
}

void DownloadmanagerWorker::work()
{
    QMutexLocker lock(&requestMutex());
    // Cleared before the work begins, so that a kick coming during the step, for example from a
    // task that ends, queues another tick and is not lost.
    m_kicked = false;
    // Until the store is open nothing is taken in, and requests stay in m_incoming for a later
    // step.
    if (!ensureDatabase())
        return;
    if (m_requestedMaxDownloads != m_maxDownloads) {
        m_maxDownloads = m_requestedMaxDownloads;
        log().debug(QStringLiteral("Set max download count to : %1").arg(m_maxDownloads));
    }
    if (m_requestedRate != m_rate) {
        m_rate = m_requestedRate;
        m_rateController->changeRate(m_rate);
        log().debug(QStringLiteral("Set max download rate to : %1").arg(qint32(m_rate)));
    }
    // Settled first because the rest of the step depends on it: a stop empties m_incoming before
    // it could be stored, and a start lets requests in within the same step.
    applyAvailability();
    answerAbortedIncoming();
    // Ended downloads first: their places take the next requests in this step.
    processFinished();
    if (m_available) {
        processAborts();
        persistIncoming();
        if (hasWork()) {
            loadNext();
            startDownloads();
        }
    }
    // Aborts above may have ended tasks synchronously, and their ids are answered now, not one
    // step later. The deletes that the answers collected are then written together.
    processFinished();
    m_database->flushDeletes();
}

void DownloadmanagerWorker::onSoftStop()
{
    QMutexLocker lock(&requestMutex());
    m_wantAvailable = false;
}

bool DownloadmanagerWorker::isDrained()
{
    // The work step no longer runs: the stop is carried out here.
    QMutexLocker lock(&requestMutex());
    m_wantAvailable = false;
    if (m_database) {
        applyAvailability();
        answerAbortedIncoming();
        processFinished();
        m_database->flushDeletes();
    }
    // Only running tasks can still be in m_loaded here, since the stop has answered the waiting
    // ones and nothing is loaded while unavailable.
    return m_loaded.empty();
}

void DownloadmanagerWorker::onThreadExit()
{
    QMutexLocker lock(&requestMutex());
    // Tasks go first because they use the network manager and the rate controller. All of this
    // happens in the worker's thread, where these objects and the database connection were created
    // and have to be taken down.
    for (const auto &loaded : m_loaded) {
        if (loaded.second->task)
            loaded.second->task->abort();
        loaded.second->task.reset();
    }
    m_database.reset();
    m_rateController.reset();
    m_network.reset();
}

void DownloadmanagerWorker::applyAvailability()
{
    // Acts on a change only, so repeated calls, as from isDrained, do not answer or announce a
    // stop twice.
    if (m_wantAvailable == m_available)
        return;
    m_available = m_wantAvailable;
    log().trace(m_available ? QStringLiteral("Starting") : QStringLiteral("Stopping"));
    if (!m_available) {
        // Everything is answered below: an abort still pending has nothing
        // left to end, and must not end what is asked for after a restart.
        m_abortQueues.clear();
        // Nothing is dropped unanswered: a requester would wait for ever.
        while (!m_incoming.isEmpty()) {
            std::unique_ptr<DownloadRequest> request = m_incoming.takeAt(0);
            request->meta.id = -1; // no row yet
            completeRequest(std::move(request));
        }
        // Running tasks are only told to abort. Each stays in m_loaded until its finished signal
        // has come and processFinished answers it, and m_cancelled records that there are such
        // tasks to wait for.
        for (DownloadRequest *request : qAsConst(m_active)) {
            if (request->task) {
                ++m_cancelled;
                request->task->abort();
                log().trace(QStringLiteral("Aborting : %1").arg(request->remotePath));
            } else {
                log().debug(QStringLiteral("No task for aborting??? ") + request->remotePath);
            }
        }
        bool removedAny = false;
        while (!m_waiting.isEmpty()) {
            DownloadRequest *request = m_waiting.takeFirst();
            const Error err = m_database->deleteRequest(request->meta.id);
            if (err.code() != Error::NoError)
                log().warn(
                    QStringLiteral("Unable to clear waiting download from database %1").arg(err.message()));
            completeLoaded(request->meta.id);
            removedAny = true;
        }
        dropStoredOfAllQueues();
        if (removedAny) {
            const Error err = m_database->deleteAllExcept(DownloadDatabase::Taken);
            if (err.code() != Error::NoError)
                log().warn(QStringLiteral("Error clearing download list: %1").arg(err.message()));
            else
                log().trace(QStringLiteral("Cleared all but started"));
        }
    }
    if (m_available) {
        m_stopPending = false;
        emit availiability(true);
    } else if (m_cancelled == 0) {
        // With no task to wait for, the stop is complete at once. Otherwise processFinished
        // completes it when m_loaded has run empty: with 2 running downloads, availiability(false)
        // goes out only after both have been answered.
        finishStop();
    } else {
        m_stopPending = true;
        log().trace(QStringLiteral("Not unavailiable yet. %1 cancels. %2")
                        .arg(m_cancelled)
                        .arg(m_finishedIds.size()));
    }
}

// Resets the tallies so that a later start counts from zero. The signal comes last, after the
// answers and the zeroed progress.
void DownloadmanagerWorker::finishStop()
{
    m_stopPending = false;
    m_cancelled = 0;
    m_queueCounts.clear();
    m_jobCounts.clear();
    m_downloaded = Count();
    m_errors = Count();
    emit progress(Count(), Count());
    emit availiability(false);
}

void DownloadmanagerWorker::dropStoredOfAllQueues()
{
    // Rows never loaded are answered Cancelled as well, then deleted.
    const QList<qint32> queues = m_queueCounts.keys();
    // The loop runs over a copy of the keys because completeRequest writes to m_queueCounts. No
    // stored queue is passed over, as persistIncoming makes an entry for each one it stores.
    for (const qint32 queue : queues) {
        const DownloadDatabase::RecordsResult stored = m_database->queuedOfQueue(queue);
        for (const DownloadRecordPtr &record : stored.records) {
            m_database->queueDelete(record->id);
            completeRequest(requestFromRecord(*record));
        }
    }
    m_database->flushDeletes();
}

// The row id goes into meta.id and the caller's own id into callerid. completeRequest relies on
// this split to find the row and to name the request to its caller.
std::unique_ptr<DownloadRequest> DownloadmanagerWorker::requestFromRecord(const DownloadRecord &record) const
{
    return DownloadRequest::create(record.queue, record.callerid, record.remotepath, record.created,
        record.modified, record.localpath, record.size, record.checksum, record.id, record.revision,
        record.flags);
}

void DownloadmanagerWorker::persistIncoming()
{
    if (m_incoming.isEmpty())
        return;
    QList<DownloadRecordPtr> records;
    for (DownloadRequest *request : qAsConst(m_incoming)) {
        auto record = std::make_shared<DownloadRecord>();
        record->attempts = 0;
        record->callerid = request->callerid;
        record->queue = request->queue;
        record->checksum = request->meta.checksum;
        record->size = request->meta.size;
        record->created = request->meta.created;
        record->modified = request->meta.modified;
        record->localpath = request->meta.localPath;
        record->remotepath = request->remotePath;
        record->revision = request->meta.revision;
        record->flags = request->meta.flags;
        records.append(record);
    }
    // The originals can go: the records hold what is needed, and refused requests are built anew
    // from them below.
    m_incoming.clear();
    DownloadDatabase::AddResult result = m_database->addRequests(records);
    if (result.error.code() != Error::NoError)
        log().warn(QStringLiteral("Error persisting queue %1").arg(result.error.message()));
    for (const DownloadRecordPtr &refused : qAsConst(result.refused)) {
        // Its caller still hears back, or it would wait for ever.
        std::unique_ptr<DownloadRequest> request = requestFromRecord(*refused);
        request->meta.id = -1;
        completeRequest(std::move(request));
    }
    if (result.total.count > 0) {
        m_database->flushStateUpdates();
        // New requests raise the total of a queue that is still running: 5 stored with 2 done,
        // then 3 more, makes 2 of 8.
        for (auto it = result.perQueue.cbegin(); it != result.perQueue.cend(); ++it)
            m_queueCounts[it.key()].total += it.value();
        reportProgress();
    }
}

void DownloadmanagerWorker::answerAbortedIncoming()
{
    while (!m_abortedIncoming.isEmpty()) {
        std::unique_ptr<DownloadRequest> request = m_abortedIncoming.takeAt(0);
        request->meta.id = -1; // no row yet
        completeRequest(std::move(request));
    }
}

void DownloadmanagerWorker::processAborts()
{
    bool any = false;
    while (!m_abortQueues.isEmpty()) {
        const qint32 queue = m_abortQueues.takeFirst();
        any = true;
        log().trace(QStringLiteral("Aborting queue : %1(%2)").arg(queue).arg(m_active.size()));
        for (DownloadRequest *request : qAsConst(m_active)) {
            // An abort leaves the request in m_active, so this loop is not disturbed. Its answer
            // follows in processFinished, with the task's own error.
            if (request->queue == queue && request->task)
                request->task->abort();
        }
        // Runs backwards so that takeAt does not shift the places still to be checked. The id is
        // passed by value, as the request it is read from is destroyed on the way.
        for (int i = m_waiting.size() - 1; i >= 0; --i) {
            if (m_waiting.at(i)->queue == queue)
                completeLoaded(m_waiting.takeAt(i)->meta.id);
        }
        // Rows not loaded yet have no entry in any list, so requests are built from them just to
        // be answered as Cancelled.
        const DownloadDatabase::RecordsResult stored = m_database->queuedOfQueue(queue);
        for (const DownloadRecordPtr &record : stored.records)
            completeRequest(requestFromRecord(*record));
        log().trace(QStringLiteral("Aborted? %1 left").arg(m_loaded.size()));
    }
    if (any) {
        // Has to happen before this step stores and loads anything: an aborted row left in the
        // table could be loaded again, or make a new request for the same local path count as a
        // duplicate.
        m_database->flushDeletes();
        reportProgress();
    }
}

// True while some queue has stored requests that are not answered. A finished queue is zeroed on
// both sides by reportProgress and so counts as having none.
bool DownloadmanagerWorker::hasWork() const
{
    for (auto it = m_queueCounts.cbegin(); it != m_queueCounts.cend(); ++it) {
        if (it->done.count != it->total.count)
            return true;
    }
    return false;
}

void DownloadmanagerWorker::loadNext()
{
    // Bounds what is held in memory, not what runs. If MaxLoaded were 10, with 3 active and 2
    // waiting, up to 5 more rows would be read.
    const int space = MaxLoaded - m_active.size() - m_waiting.size();
    if (space <= 0)
        return;
    const DownloadDatabase::RecordsResult next = m_database->takeQueued(space);
    if (next.error.code() != Error::NoError)
        log().warn(QStringLiteral("Error grabbing next %1").arg(next.error.message()));
    bool any = false;
    for (const DownloadRecordPtr &record : next.records) {
        // A row comes back although it is loaded if its Taken state did not reach the table.
        // Loading it twice would put one id into the lists two times.
        if (m_loaded.count(record->id) > 0) {
            log().warn(QStringLiteral("Duplicate download %1 %2").arg(record->id).arg(record->localpath));
            continue;
        }
        std::unique_ptr<DownloadRequest> owned = requestFromRecord(*record);
        DownloadRequest *request = owned.get();
        m_loaded.emplace(record->id, std::move(owned));
        m_waiting.append(request);
        m_database->queueStateUpdate(record);
        DownloadRow row;
        row.id = record->id;
        row.size = record->size;
        // The part after the last slash: "/a/b/c.txt" gives "c.txt".
        row.name = record->remotepath.section(QLatin1Char('/'), -1);
        row.remotePath = record->remotepath;
        row.localPath = record->localpath;
        emit added(row);
        any = true;
    }
    // Written before the next takeQueued, which would otherwise find the same rows still Queued.
    if (any)
        m_database->flushStateUpdates();
}

// Fills the free places from the front of m_waiting. The request stays owned by m_loaded
// throughout; only the pointer moves from one list to the other.
void DownloadmanagerWorker::startDownloads()
{
    while (m_active.size() < m_maxDownloads && !m_waiting.isEmpty()) {
        DownloadRequest *request = m_waiting.takeFirst();
        Hftp::DownloadTask *task = Hftp::start_task<Hftp::DownloadTask>(request->remotePath, request->meta,
            int(request->meta.flags), ServerPath(), m_network.get(),
            static_cast<Hftp::DownloadThrottle *>(m_rateController.get()), static_cast<QObject *>(nullptr));
        request->task.reset(task);
        task->setTimeout(TimeoutSecs);
        if (task->lastError().code() != Error::NoError)
            log().warn(
                QStringLiteral("Error starting download. [%2] %1").arg(task->errorMessage()).arg(task->id()));
        // The signals of the task do not carry the row id, so the slots read it back from the
        // sender through this property.
        task->setProperty(kDownloadId, request->meta.id);
        connect(task, &Hftp::DownloadTask::finished, this, &DownloadmanagerWorker::requestFinished);
        connect(task, &Hftp::DownloadTask::progress, this, &DownloadmanagerWorker::download_progress);
        m_active.insert(request->meta.id, request);
        // Carries only id, size and state. Name and paths went out with added, and the receiver
        // finds that row by the id.
        DownloadRow row;
        row.id = request->meta.id;
        row.size = request->meta.size;
        row.state = 2;
        emit update(row);
    }
}

void DownloadmanagerWorker::download_progress(qlonglong bytes, qlonglong total)
{
    // Tasks live in this thread: the worker's own lists need no lock here
    // (an abort inside the work step may report synchronously).
    const int id = downloadIdOf(sender());
    if (m_loaded.count(id) == 0) {
        log().debug(QStringLiteral("Invalid progress %1").arg(id));
        return;
    }
    emit progress(id, bytes, total);
}

void DownloadmanagerWorker::requestFinished(int)
{
    QObject *task = sender();
    if (!task)
        return;
    disconnect(task, nullptr, this, nullptr);
    const int id = downloadIdOf(task);
    if (m_loaded.count(id) == 0)
        return;
    if (m_finishedIds.contains(id)) {
        log().warn(QStringLiteral("Double finish %1").arg(id));
        return;
    }
    // Only noted, not answered. The signal can come from within an abort loop over m_active, and
    // answering would change that list and let go of the task while it is still emitting.
    m_finishedIds.append(id);
    kick();
}

void DownloadmanagerWorker::processFinished()
{
    while (!m_finishedIds.isEmpty()) {
        const int id = m_finishedIds.takeFirst();
        const auto loaded = m_loaded.find(id);
        if (loaded == m_loaded.end()) {
            log().warn(QStringLiteral("processFinished for %1 but no such active").arg(id));
            continue;
        }
        DownloadRequest *request = loaded->second.get();
        const Error err = request->task ? request->task->lastError() : Error();
        // The one download error that is also sent as failure. The request is still answered below
        // like the others.
        if (err.code() == Error::AuthenticationError) {
            emit failure(err);
        } else if (err.code() != Error::NoError) {
            log().trace(QStringLiteral("FinishedFAIL %1  %2").arg(request->describe(), err.message()));
        } else if (request->task && request->task->suffixChopped()) {
            log().warn(QStringLiteral("updating metadata on return %1").arg(request->meta.localPath));
            // The task's metadata replaces the request's, so the answer describes the file as it
            // was really stored. The row id is put back because completeRequest needs it to find
            // the row.
            request->meta = request->task->metaData();
            request->meta.id = id;
        }
        completeLoaded(id);
    }
    // Once unavailable with nothing loaded, there is no progress to show, and the zeroed one from
    // finishStop must not be followed by another. Only a stop still pending is left to finish
    // then.
    if (!m_loaded.empty() || m_available)
        reportProgress();
    else if (m_stopPending)
        finishStop(); // the last aborted download has ended
}

void DownloadmanagerWorker::completeLoaded(int id)
{
    // Moving the pointer out leaves an empty entry in the map. completeRequest erases it, and by
    // that erase it also learns that the request was loaded and that removed has to be sent.
    const auto loaded = m_loaded.find(id);
    if (loaded != m_loaded.end())
        completeRequest(std::move(loaded->second)); // its emptied entry goes there
}

// Takes over the request, which is destroyed when the call returns, so no list may point to it by
// then. Callers take it out of m_waiting themselves; m_active and m_loaded are cleared here.
void DownloadmanagerWorker::completeRequest(std::unique_ptr<DownloadRequest> request)
{
    const int id = request->meta.id;
    // A row is loaded once: answered, it is loaded no more.
    const bool wasLoaded = m_loaded.erase(id) > 0;
    m_active.remove(id);
    if (wasLoaded)
        emit removed(id);
    Hftp::FileMetaData meta = request->meta;
    // Outside the worker the request is known by the caller's id, so the row id is replaced in the
    // copy that is sent.
    meta.id = request->callerid;
    meta.queue = request->queue;
    // Without a task the download was never started, and the only reason to come here then is that
    // it was refused, stopped or aborted.
    const Error outcome = request->task ? request->task->lastError() : Error(Error::Cancelled, QString());
    emit downloaded(meta, request->queue == -1 ? QString() : request->remotePath, outcome);
    if (outcome.code() != Error::NoError)
        m_errors += Count(1, meta.size);
    // Only what was stored counts in its queue's tally: the total never held the rest.
    if (id >= 0) {
        m_database->queueDelete(id);
        // done grows whatever the outcome, so it reaches the total even when downloads fail: with
        // 3 stored and 1 failed, done ends at 3 and the error count at 1.
        m_queueCounts[request->queue].done += Count(1, meta.size);
    }
}

void DownloadmanagerWorker::reportProgress()
{
    Count done;
    Count total;
    bool allComplete = true;
    for (auto it = m_queueCounts.begin(); it != m_queueCounts.end(); ++it) {
        const bool hasJob = m_jobCounts.contains(it.key());
        const CountPair job = m_jobCounts.value(it.key());
        // A job with 10 of 50 files done before, 3 stored here and 1 of them answered shows 11 of
        // 50, because the job's total replaces the queue's own. Without job counts it would show 1
        // of 3.
        const Count queueDone = it->done + job.done;
        const Count queueTotal = hasJob ? job.total : it->total;
        if (it->done == it->total) {
            // The finished queue is zeroed and not removed, which keeps the iterator valid. Later
            // reports pass it again and add nothing, as zero equals zero and its job counts are
            // gone.
            m_downloaded += queueDone;
            *it = CountPair();
            m_jobCounts.remove(it.key());
            continue;
        }
        allComplete = false;
        done += queueDone;
        total += queueTotal;
    }
    emit progress(done, total);
    // Queues that finish early leave their numbers in m_downloaded, so the signal covers them all
    // together. Asking for at least one keeps idle steps, which report as well, from sending it
    // again.
    if (allComplete && m_downloaded.count >= 1) {
        emit all_downloads_completed(m_downloaded, m_errors);
        m_downloaded = Count();
        m_errors = Count();
    }
}
