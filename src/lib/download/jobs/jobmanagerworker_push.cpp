// The job worker's file traffic: outcomes in, batches and retries out.
#include "filesystem.h"
#include "jobs/jobmanagerworker.h"
#include "jobs/restorepath.h"
#include "logger.h"

#include <QFile>

#include <algorithm>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("JMW"));
    return logger;
}

// Count first, then bytes.
bool lessThan(const Count &a, const Count &b)
{
    return a.count < b.count || (a.count == b.count && a.bytes < b.bytes);
}

} // namespace

void JobmanagerWorker::processResults()
{
    while (!m_results.isEmpty())
        applyResult(m_results.takeFirst());
}

void JobmanagerWorker::applyResult(const FileResult &result)
{
    const DownloadJobDatabase::File &f = result.file;
    const qint32 k = f.jobid;
    const std::shared_ptr<ActiveJob> job = m_activeJobs.value(k);
    if (m_abortedJobs.contains(k) || !job)
        return;
    bool retried = false;
    int n = f.attempts + 1;
    auto retrying = m_retryingFiles.find(k);
    if (retrying != m_retryingFiles.end() && retrying->contains(f.id)) {
        n = retrying->value(f.id)->file.attempts + 1;
        retrying->remove(f.id);
        retried = true;
    }
    if (result.error.code() == Error::NoError) {
        const auto updated = job->database->setStatusAndAttempts(f.id, n, DownloadJobDatabase::Completed);
        if (updated.error.code() != Error::NoError)
            log().warn(QStringLiteral("Unable to update after succcess [%1] %2 : %3")
                           .arg(f.id)
                           .arg(f.localpath, updated.error.message()));
        job->completed += Count(1, f.bytes);
    } else {
        const auto updated = job->database->setStatusAndAttempts(f.id, n, DownloadJobDatabase::Failed);
        if (updated.error.code() != Error::NoError)
            log().warn(QStringLiteral("Unable to update after error [%1] %2 : %3")
                           .arg(f.id)
                           .arg(f.localpath, updated.error.message()));
        const auto failed = std::make_shared<JobError>();
        failed->time = now();
        failed->error = result.error;
        failed->file = f;
        failed->file.attempts = n;
        if (result.error.code() == Error::AuthenticationError) {
            emit failure(result.error);
            // Not the file's fault: it waits for another try without using one up.
            failed->file.attempts = n - 1;
            m_failedFiles[k].append(failed);
        } else if (retried && n > LastAttempt) {
            job->errors += Count(1, f.bytes);
            job->reason = result.error.message();
            log().warn(QStringLiteral("Download error - giving up [%1] attempt: %2  path: %3  error: %4")
                           .arg(f.id)
                           .arg(n)
                           .arg(f.localpath, result.error.message()));
        } else {
            log().warn(QStringLiteral("Download error [%1] attempt: %2  path: %3  error: %4")
                           .arg(f.id)
                           .arg(n)
                           .arg(f.localpath, result.error.message()));
            m_failedFiles[k].append(failed);
            emit retrying_job(k, result.error.message());
        }
    }
    checkComplete(*job);
    emit updated_queue(k, CountPair { job->completed, job->total });
}

std::shared_ptr<JobmanagerWorker::ActiveJob> JobmanagerWorker::nextJobToPush()
{
    QList<qint32> ids = m_activeJobs.keys();
    std::sort(ids.begin(), ids.end());
    const auto after = std::upper_bound(ids.begin(), ids.end(), m_lastPushed);
    std::rotate(ids.begin(), after, ids.end());
    for (const qint32 id : qAsConst(ids)) {
        if (!m_abortedJobs.contains(id))
            return m_activeJobs.value(id);
    }
    return nullptr;
}

void JobmanagerWorker::pushFiles()
{
    if (!m_active || m_activeJobs.isEmpty())
        return;
    const std::shared_ptr<ActiveJob> job = nextJobToPush();
    if (!job)
        return;
    m_lastPushed = job->id;
    if (lessThan(job->pushed, job->total))
        pushJob(*job);
    else if (m_failedFiles.contains(job->id))
        requeueFailed(*job);
}

bool JobmanagerWorker::createEmptyFile(ActiveJob &job, DownloadJobDatabase::File &file)
{
    // Truncated: a restored empty file must not keep older content.
    QFile empty(file.localpath);
    const QString folder = file.localpath.left(file.localpath.lastIndexOf(QLatin1Char('/')));
    if (!pathExists(folder))
        makePath(folder);
    const bool created = empty.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (created) {
        if (!setOpenFileModifiedTime(empty, file.modified))
            log().warn(
                QStringLiteral("Unable to set modified date for zero byte file %1").arg(file.localpath));
        empty.close();
        job.completed += Count(1, 0);
        job.assumedOk += Count(1, 0);
        file.status = DownloadJobDatabase::Completed;
        const Error stored = job.database->setFileStatus(file);
        if (stored.code() != Error::NoError)
            log().warn(
                QStringLiteral("Unable to update database after zero byte fiel %1").arg(stored.message()));
        else
            log().trace(QStringLiteral("Zero byte complete %1").arg(file.localpath));
    }
    log().trace(QStringLiteral("Updating queue stats. Assumedok: %1  total: %2")
                    .arg(job.assumedOk.toLogString(), job.total.toLogString()));
    emitStarted(job, job.assumedOk);
    return created;
}

void JobmanagerWorker::pushJob(ActiveJob &job)
{
    DownloadJobDatabase::Rows pending = job.database->pendingFiles(FilesPerStep, job.id);
    auto *list = new QList<DownloadJobDatabase::File>;
    for (DownloadJobDatabase::File &file : pending.files) {
        if (file.localpath.isEmpty())
            file.localpath = restorepath::join(job.description.path, file.relativeuri);
        if (file.localpath.isEmpty()) {
            // A name from the service that would leave the restore folder: never written.
            log().warn(QStringLiteral("Refusing restore path %1 for %2").arg(file.relativeuri, file.uri));
            job.database->setStatusAndAttempts(file.id, LastAttempt + 1, DownloadJobDatabase::Failed);
            job.errors += Count(1, file.bytes);
            job.reason = tr("%1 would be written outside the restore folder").arg(file.relativeuri);
            continue;
        }
        if (file.bytes == 0 && createEmptyFile(job, file))
            continue;
        list->append(file);
    }
    const DownloadJobDatabase::Changed marked
        = job.database->setStatusAndPath(*list, DownloadJobDatabase::Pushed);
    if (marked.error.code() != Error::NoError)
        log().warn(QStringLiteral("Error updating state err: %1 count: %2")
                       .arg(marked.error.message())
                       .arg(marked.failures));
    job.pushed += Count(pending.count, pending.bytes);
    log().trace(QStringLiteral("pushed %1 (%2)").arg(job.describe()).arg(pending.count));
    emit download(list);
    // A job whose last files were empty (or refused) gets no outcome to end it.
    checkComplete(job);
}

void JobmanagerWorker::requeueFailed(ActiveJob &job)
{
    const QList<std::shared_ptr<JobError>> failed = m_failedFiles.value(job.id);
    if (job.total.count > job.completed.count + job.errors.count + failed.size())
        return;
    const qint64 current = now();
    Count running = job.total;
    auto *list = new QList<DownloadJobDatabase::File>;
    QList<std::shared_ptr<JobError>> kept;
    for (const std::shared_ptr<JobError> &entry : failed) {
        if (entry->time + RetryDelaySecs >= current) {
            kept.append(entry);
            continue;
        }
        log().warn(QStringLiteral("Adding back [%1] attempt: %2  path: %3  error: %4")
                       .arg(entry->file.id)
                       .arg(entry->file.attempts)
                       .arg(entry->file.localpath, entry->error.message()));
        m_retryingFiles[job.id].insert(entry->file.id, entry);
        if (entry->file.attempts >= LastAttempt)
            entry->file.lastattempt = true;
        running -= Count(1, entry->file.bytes);
        list->append(entry->file);
    }
    if (kept.isEmpty())
        m_failedFiles.remove(job.id);
    else
        m_failedFiles.insert(job.id, kept);
    if (list->isEmpty()) {
        delete list;
        return;
    }
    emitStarted(job, running);
    emit download(list);
}
