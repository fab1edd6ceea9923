// The job worker's file traffic: outcomes in, batches and retries out.
#include "filesystem.h"
#include "jobs/jobmanagerworker.h"
#include "jobs/restorepath.h"
#include "jobs/restoreplacer.h"
#include "logger.h"

#include <QFile>
#include <QFileInfo>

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
    // Bytes break a tie: with 3 of 3 files pushed but fewer bytes than the total, pushFiles still
    // asks for pending rows instead of turning to retries.
    return a.count < b.count || (a.count == b.count && a.bytes < b.bytes);
}

} // namespace

// Rechecks the list after each outcome, so one that is added while another is being applied is
// handled in the same call.
void JobmanagerWorker::processResults()
{
    while (!m_results.isEmpty())
        applyResult(m_results.takeFirst());
}

// Settles one outcome: the download is placed under its real name, the number of the try is worked
// out, then the row and the job's counts are updated. An error from placing turns a good download
// into a failed one, so it takes the same retry path as a download error.
void JobmanagerWorker::applyResult(const FileResult &outcome)
{
    const qint32 k = outcome.file.jobid;
    // The shared pointer keeps the job alive to the end of this method, whatever happens to its
    // entry in m_activeJobs. Outcomes of aborted or removed jobs are dropped before anything is
    // placed or counted.
    const std::shared_ptr<ActiveJob> job = m_activeJobs.value(k);
    if (m_abortedJobs.contains(k) || !job)
        return;
    FileResult result = outcome;
    DownloadJobDatabase::File &f = result.file;
    // The queue wrote the temporary name; the row keeps the name restored to.
    const QString written = f.localpath;
    const QString wanted = job->database->localPathOf(f.id);
    if (!wanted.isEmpty())
        f.localpath = wanted;
    QString placedAt;
    if (result.error.code() == Error::NoError) {
        const RestorePlacer::Placed placed = wanted.isEmpty()
            ? RestorePlacer::Placed { Error(Error::DatabaseError, QStringLiteral("No row for the file")), {},
                  false }
            : RestorePlacer::place(written, wanted, f.bytes, f.checksum);
        result.error = placed.error;
        placedAt = placed.path;
        if (placed.beside)
            log().info(QStringLiteral("Restored %1 beside the existing file of its name as %2")
                           .arg(wanted, placedAt));
    }
    bool retried = false;
    // For a retried file the entry in m_retryingFiles holds the count, not the outcome. From 0
    // attempts, the first failure stores 1 and the next result counts as 2; the fifth failed try
    // gives 5, which is above LastAttempt (4) and ends the file.
    int n = f.attempts + 1;
    auto retrying = m_retryingFiles.find(k);
    if (retrying != m_retryingFiles.end() && retrying->contains(f.id)) {
        n = retrying->value(f.id)->file.attempts + 1;
        retrying->remove(f.id);
        retried = true;
    }
    if (result.error.code() == Error::NoError) {
        auto updated = job->database->setStatusAndAttempts(f.id, n, DownloadJobDatabase::Completed);
        // The file may have got another name than the wanted one. The row then needs the real
        // path, because reportBeside finds such files by comparing the two. The change is made on
        // a copy, so f keeps the wanted name.
        if (updated.error.code() == Error::NoError && placedAt != f.localpath) {
            DownloadJobDatabase::File placedFile = f;
            placedFile.localpath = placedAt;
            updated = job->database->setStatusAndPath({ placedFile }, DownloadJobDatabase::Completed);
        }
        if (updated.error.code() != Error::NoError)
            log().warn(QStringLiteral("Unable to update after succcess [%1] %2 : %3")
                           .arg(f.id)
                           .arg(f.localpath, updated.error.message()));
        // A failed row update above is only logged: the file is in place, so it counts as
        // completed either way.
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
        // Tested before the giving-up branch, so an authentication error on the fifth try does not
        // end the file: the entry keeps 4 and the next result counts as 5 again.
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

// The keys of a QHash have no order, so they are sorted and then rotated to start after the job
// pushed last. With jobs 2, 5 and 9 and m_lastPushed 5 the order is 9, 2, 5; after 9 it is 2, 5, 9
// again. Returns null when every active job is being aborted.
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

// Serves one job per call. Failed files get their turn only once the job's pushed count has
// reached its total, so new files go ahead of retries.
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

// Returns false when the file could not be made or placed. Its localpath is then unchanged, and
// pushJob hands it to the download queue like any other file. The started signal goes out in both
// cases.
bool JobmanagerWorker::createEmptyFile(ActiveJob &job, DownloadJobDatabase::File &file)
{
    // Made under the temporary name (ours to empty) and placed as a download is.
    const QString temporary = restorepath::temporaryPath(file.localpath);
    QFile empty(temporary);
    const QString folder = file.localpath.left(file.localpath.lastIndexOf(QLatin1Char('/')));
    if (!pathExists(folder))
        makePath(folder);
    bool created = empty.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (created) {
        // Set through the open handle, so the file already has its date when it appears under its
        // final name.
        if (!setOpenFileModifiedTime(empty, file.modified))
            log().warn(
                QStringLiteral("Unable to set modified date for zero byte file %1").arg(file.localpath));
        empty.close();
        const RestorePlacer::Placed placed
            = RestorePlacer::place(temporary, file.localpath, 0, file.checksum);
        created = placed.error.code() == Error::NoError;
        if (!created)
            QFile::remove(temporary);
        else if (placed.beside)
            log().info(QStringLiteral("Restored %1 beside the existing file of its name as %2")
                           .arg(file.localpath, placed.path));
        file.localpath = created ? placed.path : file.localpath;
    }
    if (created) {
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

// Asks for FilesPerStep pending rows. Each one is refused and counted as an error, created here as
// an empty file, or put on the list for the queue.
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
            // Another try would be refused again, so the row is stored with 5 attempts, past
            // LastAttempt, and the file goes straight to the errors.
            job.database->setStatusAndAttempts(file.id, LastAttempt + 1, DownloadJobDatabase::Failed);
            job.errors += Count(1, file.bytes);
            job.reason = tr("%1 would be written outside the restore folder").arg(file.relativeuri);
            continue;
        }
        if (file.bytes == 0 && createEmptyFile(job, file))
            continue;
        list->append(file);
    }
    // Must come before handOut, which changes the list to temporary names: the rows need the final
    // paths, which applyResult reads back as the wanted names.
    const DownloadJobDatabase::Changed marked
        = job.database->setStatusAndPath(*list, DownloadJobDatabase::Pushed);
    if (marked.error.code() != Error::NoError)
        log().warn(QStringLiteral("Error updating state err: %1 count: %2")
                       .arg(marked.error.message())
                       .arg(marked.failures));
    // Counts the whole batch, refused and empty files included. If only the handed-out files
    // counted, pushed could stay below total and pushFiles would not get to requeueFailed.
    job.pushed += Count(pending.count, pending.bytes);
    log().trace(QStringLiteral("pushed %1 (%2)").arg(job.describe()).arg(pending.count));
    handOut(list);
    // A job whose last files were empty (or refused) gets no outcome to end it.
    checkComplete(job);
}

void JobmanagerWorker::requeueFailed(ActiveJob &job)
{
    const QList<std::shared_ptr<JobError>> failed = m_failedFiles.value(job.id);
    // Retries go in rounds: nothing is added back while a file is still out. With 20 files, 15
    // completed and 1 given up, all 4 others must be in the failed list; with 3 there, 20 > 19
    // returns.
    if (job.total.count > job.completed.count + job.errors.count + failed.size())
        return;
    const qint64 current = now();
    Count running = job.total;
    auto *list = new QList<DownloadJobDatabase::File>;
    QList<std::shared_ptr<JobError>> kept;
    for (const std::shared_ptr<JobError> &entry : failed) {
        // A file that failed at 1000 is kept through 1030 and goes out from 1031 on. A kept file
        // then also waits for the outcomes of those added back in this round.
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
        // The started signal reports everything but the retried files as done: 20 files with 4
        // added back give 16, which includes files given up.
        running -= Count(1, entry->file.bytes);
        list->append(entry->file);
    }
    // pushFiles takes the mere presence of the key as work to retry, so the key goes when no entry
    // is left.
    if (kept.isEmpty())
        m_failedFiles.remove(job.id);
    else
        m_failedFiles.insert(job.id, kept);
    if (list->isEmpty()) {
        delete list;
        return;
    }
    emitStarted(job, running);
    handOut(list);
}

// Rewrites the names in the list itself, so callers store the final paths first. The list leaves
// with the signal and is not used or deleted here afterwards.
void JobmanagerWorker::handOut(QList<DownloadJobDatabase::File> *files)
{
    for (DownloadJobDatabase::File &file : *files)
        file.localpath = restorepath::temporaryPath(file.localpath);
    emit download(files);
}

// Rebuilds the list from the rows instead of collecting it as files arrive. On a read error
// job.beside stays as it was and no signal is sent.
void JobmanagerWorker::reportBeside(ActiveJob &job)
{
    Error error;
    const QList<QPair<QString, QString>> paths = job.database->completedPaths(&error);
    if (error.code() != Error::NoError) {
        log().warn(
            QStringLiteral("Unable to read where job %1 put its files: %2").arg(job.id).arg(error.message()));
        return;
    }
    RestoredBesideList beside;
    for (const auto &entry : paths) {
        // A row records the name its file got; one beside its own has a conflict name in its folder.
        const QString wanted = restorepath::join(job.description.path, entry.first);
        const QString &placed = entry.second;
        // A differing path alone is not enough: the file must also lie in the wanted folder and
        // carry the conflict mark in its name.
        if (!placed.isEmpty() && placed != wanted && QFileInfo(placed).path() == QFileInfo(wanted).path()
            && QFileInfo(placed).fileName().contains(QLatin1String("(Conflicted")))
            beside.append({ wanted, placed });
    }
    job.beside = beside;
    if (beside.isEmpty())
        return;
    QStringList names;
    for (const RestoredBeside &file : qAsConst(beside))
        names.append(file.placed);
    log().info(QStringLiteral("Job %1 restored %2 files beside an existing file of their name: %3")
                   .arg(job.id)
                   .arg(beside.size())
                   .arg(names.join(QStringLiteral(", "))));
    emit restored_beside(job.id, beside, job.description);
}
