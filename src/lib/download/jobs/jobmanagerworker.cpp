/*
 * Runs the restore jobs in steps. Callers only put requests into lists under requestMutex(), and
 * work() handles the lists in a fixed order. A new job gets its row in jobs.db, waits by id in
 * m_jobsToOpen, becomes an ActiveJob with its own open database, and ends through m_completedJobs.
 * Its counters pushed, completed and errors are measured against total to find the end. Switching
 * off closes the job databases but leaves the rows in jobs.db, from which resetJobs() picks the
 * jobs up again.
 */
#include "jobs/jobmanagerworker.h"

#include "diskwriteerror.h"
#include "errorhub.h"
#include "filesystem.h"
#include "jobs/jobdatabase.h"
#include "jobs/jobschema.h"
#include "logger.h"
#include "timeutils.h"

#include <QDir>
#include <QFileInfo>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("JMW"));
    return logger;
}

// Repeats because one pass can leave new pairs: "a////b" becomes "a//b" and only then "a/b".
QString collapse(QString path)
{
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

bool reachedTotal(const Count &count, const Count &total)
{
    return count == total;
}

} // namespace

// Shows what is still open, and the meaning of that changes once everything is pushed. With a
// total of 10 and 4 pushed, 6 are "notqueued"; with 10 pushed, 7 completed and 1 failed, 2 are
// "remaining".
QString JobmanagerWorker::ActiveJob::describe() const
{
    const bool allPushed = pushed == total;
    QString text = allPushed ? QStringLiteral("job: %1  remaining: %2  completed: %3  total: %4")
                             : QStringLiteral("job: %1  notqueued: %2  completed: %3  total: %4");
    const Count open = allPushed ? total - (completed + errors) : total - pushed;
    text = text.arg(id).arg(open.toLogString(), completed.toLogString(), total.toLogString());
    if (errors.count >= 1)
        text += QStringLiteral("  errors: %1").arg(errors.toLogString());
    return text;
}

// A copy of the job's state at the time of the call, so reason and aborted have to be set before
// it.
RestoreJobResult JobmanagerWorker::ActiveJob::result() const
{
    RestoreJobResult result;
    result.restored = completed;
    result.failed = errors;
    result.total = total;
    result.reason = reason;
    result.folder = description.path;
    result.source = description.uri;
    result.aborted = aborted;
    result.beside = beside;
    return result;
}

// m_jobsPath is built from m_folder, so m_folder has to stay declared before it in the class.
JobmanagerWorker::JobmanagerWorker(const QString &folder)
    : m_folder(collapse(folder))
    , m_jobsPath(collapse(m_folder + QStringLiteral("/jobs.db")))
    , m_now(&currentTimeSecs)
{
    DownloadJobDescription::registerMetaTypes();
    RestoreJobResult::registerMetaType();
}

JobmanagerWorker::~JobmanagerWorker() = default;

// The job has no id yet; it gets one when addJobs() stores it in a later work step.
void JobmanagerWorker::queueJob(const DownloadJobDescription &description)
{
    QMutexLocker lock(&requestMutex());
    m_newJobs.append(description);
}

// Only notes the wish; m_active changes when a work step takes it from the list.
void JobmanagerWorker::activate()
{
    QMutexLocker lock(&requestMutex());
    m_activation.append(true);
}

void JobmanagerWorker::deactivate()
{
    QMutexLocker lock(&requestMutex());
    m_activation.append(false);
}

void JobmanagerWorker::abortJob(qint32 id)
{
    QMutexLocker lock(&requestMutex());
    m_aborts.append(id);
}

void JobmanagerWorker::addResult(const FileResult &result)
{
    QMutexLocker lock(&requestMutex());
    m_results.append(result);
}

void JobmanagerWorker::setClock(std::function<qint64()> now)
{
    QMutexLocker lock(&requestMutex());
    m_now = std::move(now);
}

// Takes no lock, although setClock() replaces the function under the mutex, so the caller should
// hold it, as the steps of work() do.
qint64 JobmanagerWorker::now() const
{
    return m_now();
}

// Holds the mutex for the whole step, so requests from other threads wait until it ends. The order
// matters: activation can refill m_jobsToOpen, new jobs are stored before openJobs() so that they
// open in the same step, and completeJobs() comes last to finish what the earlier steps marked.
// When prepare() fails, no request is consumed and all wait for a later step.
void JobmanagerWorker::work()
{
    QMutexLocker lock(&requestMutex());
    if (!prepare())
        return;
    processActivation();
    processAborts();
    addJobs();
    processResults();
    openJobs();
    pushFiles();
    completeJobs();
}

// Does more than answer: it switches the worker off and closes the jobs. A repeated call finds
// nothing open and does not emit activated again. It returns true at once, so it does not hold up
// the stop.
bool JobmanagerWorker::isDrained()
{
    QMutexLocker lock(&requestMutex());
    // The work step no longer runs while the worker drains: a stop closes the
    // open jobs here (their rows stay for the next start).
    if (m_active || !m_activeJobs.isEmpty()) {
        for (const auto &job : qAsConst(m_activeJobs))
            job->database->close(false);
        m_activeJobs.clear();
        m_active = false;
        emit activated(false);
    }
    // Drops requests no work step will take now, such as the one from stop(), so that the next
    // start does not meet an old one.
    m_activation.clear();
    return true;
}

// Qt allows a database connection to be used only in the thread that created it, so the databases
// are closed here, before that thread is gone.
void JobmanagerWorker::onThreadExit()
{
    QMutexLocker lock(&requestMutex());
    for (const auto &job : qAsConst(m_activeJobs))
        job->database->close(false);
    m_activeJobs.clear();
    m_active = false;
    m_jobDatabase.reset();
}

void JobmanagerWorker::setOpenBackoff(const OpenBackoff &backoff)
{
    QMutexLocker lock(&requestMutex());
    m_openBackoff = backoff;
}

// Makes sure jobs.db is open and returns false when the step cannot run. Between failed attempts
// m_openBackoff decides when the next is due; until then nothing is tried.
bool JobmanagerWorker::prepare()
{
    if (m_jobDatabase && m_jobDatabase->is_open())
        return true;
    if (!m_openBackoff.due())
        return false;
    const QString jobsFolder = m_folder + QStringLiteral("/jobs");
    // Not fatal by itself: the attempt to open the database below decides.
    if (!pathExists(jobsFolder) && !makePath(jobsFolder))
        log().warn(QStringLiteral("unable to prepare appdir"));
    auto database = std::make_unique<JobDatabase>(m_jobsPath);
    const Error err = database->open_database();
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("unable to open database %1").arg(err.message()));
        emit failure(err);
        // Each failed attempt emits failure, but the user-facing report goes out only when the
        // backoff asks for it.
        if (m_openBackoff.failed())
            Errorhub::instance()->reportError(
                OpenBackoff::describe(m_folder, err), diskerror::DataFolderContext);
        return false;
    }
    m_openBackoff.succeeded();
    // Stored only after a successful open, so a failed attempt leaves no half-opened database in
    // the member.
    m_jobDatabase = std::move(database);
    return true;
}

// Switching on lists the stored jobs through resetJobs() before activated is emitted. Switching
// off closes the job databases and forgets the ActiveJob objects, but leaves their rows in
// jobs.db.
void JobmanagerWorker::processActivation()
{
    while (!m_activation.isEmpty()) {
        const bool flag = m_activation.takeFirst();
        if (flag == m_active)
            return;
        if (flag) {
            resetJobs();
        } else if (!m_activeJobs.isEmpty()) {
            log().trace(QStringLiteral("Clearing %1 jobs").arg(m_activeJobs.size()));
            for (const auto &job : qAsConst(m_activeJobs))
                job->database->close(false);
            m_activeJobs.clear();
        }
        m_active = flag;
        emit activated(flag);
    }
}

// Prepares the stored jobs for another run: resets the file statuses in each job's database and
// lists the job for opening. m_recountJobs marks those whose counters have to be worked out from
// the database instead of starting at zero.
void JobmanagerWorker::resetJobs()
{
    const JobDatabase::Jobs all = m_jobDatabase->allJobs();
    if (all.error.code() != Error::NoError) {
        log().warn(QStringLiteral("unable to reset database %1").arg(all.error.message()));
        emit failure(all.error);
        return;
    }
    for (const JobDatabase::Job &row : all.jobs) {
        if (!QFileInfo(row.databasepath).isFile()) {
            // Opening would create an empty one; the open step clears the row.
            log().warn(QStringLiteral("Unable to open database %1").arg(row.databasepath));
            m_jobsToOpen.append(row.id);
            continue;
        }
        DownloadJobDatabase database(row.name, row.databasepath);
        if (database.open_database().code() != Error::NoError) {
            log().warn(QStringLiteral("Unable to open database %1").arg(row.databasepath));
            // The row stays untouched, so the next activation tries this job again.
            continue;
        }
        const DownloadJobDatabase::Changed reset = database.resetStatuses();
        // Closed again because openJobs() opens its own connection under the same name.
        database.close(false);
        if (reset.error.code() != Error::NoError) {
            log().warn(QStringLiteral("Unable to update database %1").arg(row.databasepath));
            continue;
        }
        log().trace(QStringLiteral("Reset %1 files for queue %2 @ %3")
                        .arg(reset.rows)
                        .arg(row.id)
                        .arg(row.databasepath));
        m_jobsToOpen.append(row.id);
        m_recountJobs.insert(row.id);
    }
}

// An active job is ended through m_completedJobs, so an abort cleans up and reports like a normal
// end, with aborted set in the result. The id is remembered in m_abortedJobs even when the job is
// not active.
void JobmanagerWorker::processAborts()
{
    while (!m_aborts.isEmpty()) {
        const qint32 id = m_aborts.takeFirst();
        m_abortedJobs.insert(id);
        if (const std::shared_ptr<ActiveJob> job = m_activeJobs.value(id)) {
            job->aborted = true;
            m_completedJobs.append(id);
        }
        m_retryingFiles.remove(id);
        m_failedFiles.remove(id);
    }
}

// Also runs while the worker is inactive: the job is then safely in jobs.db and its id waits in
// m_jobsToOpen.
void JobmanagerWorker::addJobs()
{
    while (!m_newJobs.isEmpty()) {
        JobDatabase::Job job = JobDatabase::Job::from(m_newJobs.takeFirst());
        job.status = 0;
        const Error err = m_jobDatabase->addJob(job);
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Error adding job to database %1").arg(err.message()));
            emit failure(err);
        } else if (job.id < 1) {
            log().warn(QStringLiteral("Invalid id for job after add %1").arg(job.id));
        } else {
            m_jobsToOpen.append(job.id);
        }
    }
}

// While inactive it leaves the waiting ids where they are.
void JobmanagerWorker::openJobs()
{
    if (!m_active)
        return;
    // Kept apart from m_jobsToOpen, since putting an id back there at once would keep the loop
    // below from ending.
    QList<qint32> retry;
    while (!m_jobsToOpen.isEmpty()) {
        const qint32 id = m_jobsToOpen.takeFirst();
        const JobDatabase::Job row = m_jobDatabase->jobById(id);
        // An id can be listed twice, by addJobs() while inactive and by resetJobs() on activation;
        // the second is skipped.
        if (m_activeJobs.contains(id))
            continue;
        if (row.id < 1) {
            log().error(QStringLiteral("Invalid job returned from database %1").arg(id));
            continue;
        }
        auto job = std::make_shared<ActiveJob>();
        job->id = row.id;
        job->description = row.description();
        job->total = row.total;
        job->database = std::make_shared<DownloadJobDatabase>(row.name, row.databasepath);
        const bool present = QFileInfo(row.databasepath).isFile();
        const Error opened = present ? job->database->open_database()
                                     : Error(Error::DoesNotExist, QStringLiteral("No job database"));
        if (opened.code() != Error::NoError) {
            log().warn(QStringLiteral("Unable to open database for queue. Clearing queue... : %1 : %2 : %3")
                           .arg(opened.message(), row.name, row.databasepath));
            // Only a plain file inside the jobs folder is ever deleted.
            const bool ours = QFileInfo(row.databasepath).absolutePath()
                == QFileInfo(m_folder + QStringLiteral("/jobs")).absoluteFilePath();
            // Cleaning up takes two rounds. A file that does not open is deleted first and its row
            // stays; when a later open finds the file missing, the row is removed too.
            if (present) {
                if (!ours || !jobschema::removableDatabaseFile(row.databasepath)
                    || !QFile::remove(row.databasepath))
                    log().warn(QStringLiteral("Unable to remove database after queue fail"));
            } else {
                log().warn(QStringLiteral("Queue database did not exist after queue fail"));
                if (m_jobDatabase->removeJob(id).code() != Error::NoError)
                    log().warn(QStringLiteral("Unable to remove queue from database after queue fail"));
            }
            // A job lost with its records still ends where the user sees it, once.
            if (!m_lostJobs.contains(id)) {
                // Remembering the id keeps the second round from reporting the same loss again.
                // The result has the stored total with nothing restored or failed, so the reason
                // has to explain it.
                m_lostJobs.insert(id);
                job->reason = tr("its list of files could not be read (%1)").arg(opened.message());
                emit ended_job(id, job->result());
            }
            continue;
        }
        if (m_recountJobs.contains(id)) {
            log().trace(QStringLiteral("Job needs recount %1").arg(job->describe()));
            Count remaining;
            const Error counted = job->database->countRemaining(&remaining);
            if (counted.code() != Error::NoError) {
                // Without a count the job must neither run nor complete: try again later.
                log().warn(QStringLiteral("Unable to recount %1").arg(counted.message()));
                job->database->close(false);
                retry.append(id);
                continue;
            }
            // With a total of 10 and 4 remaining, 6 count as pushed and completed, so only 4 are
            // left to do.
            const Count done = job->total - remaining;
            job->pushed = done;
            job->completed = done;
            job->assumedOk = done;
        }
        // Nothing is left to fetch, so no result will ever arrive to end this job. It still
        // becomes active and is announced first; completeJobs() ends it later in the same step.
        if (reachedTotal(job->completed, job->total))
            m_completedJobs.append(id);
        m_activeJobs.insert(id, job);
        log().trace(QStringLiteral("Added to active queue startedat: %1  total: %2")
                        .arg(job->assumedOk.toLogString(), job->total.toLogString()));
        emitStarted(*job, job->assumedOk);
    }
    // Only jobs whose count failed are left for the next step.
    m_jobsToOpen = retry;
}

void JobmanagerWorker::emitStarted(const ActiveJob &job, const Count &done)
{
    emit startedQueue(job.id, job.description, CountPair { done, job.total });
}

// Complete means all pushed and all answered: with a total of 10, 8 completed and 2 failed is the
// end, while 9 pushed is not. The list check keeps a job from being entered twice.
void JobmanagerWorker::checkComplete(const ActiveJob &job)
{
    if (job.pushed == job.total && (job.completed == job.total || job.completed + job.errors == job.total)
        && !m_completedJobs.contains(job.id))
        m_completedJobs.append(job.id);
}

// Ends each listed job: closes and deletes its database, then removes its row, then tells the
// listeners.
void JobmanagerWorker::completeJobs()
{
    while (!m_completedJobs.isEmpty()) {
        const qint32 id = m_completedJobs.takeFirst();
        const std::shared_ptr<ActiveJob> job = m_activeJobs.value(id);
        // The same id may be listed twice, for instance by an abort of a job that had just
        // finished; the first entry has already removed it.
        if (!job)
            continue;
        log().info(QStringLiteral("Completed job %1").arg(job->describe()));
        // Comes before completed_job, because listeners are to learn of files put beside others
        // before the completion.
        if (!m_abortedJobs.contains(id))
            reportBeside(*job);
        job->database->close(false);
        const Error removed = job->database->removeDatabaseFile();
        if (removed.code() != Error::NoError) {
            // The row is kept while its file still exists, so jobs.db does not lose track of the
            // file.
            log().warn(QStringLiteral("unable to remove %1").arg(removed.message()));
        } else if (m_jobDatabase->removeJob(id).code() != Error::NoError) {
            log().warn(QStringLiteral("unable to clear job after update %1").arg(job->describe()));
        }
        m_activeJobs.remove(id);
        m_failedFiles.remove(id);
        m_retryingFiles.remove(id);
        // The local shared pointer keeps the job alive after its removal from m_activeJobs.
        // completed_job has to precede ended_job, an order the job manager passes on.
        emit completed_job(id, job->completed, job->errors, job->description);
        emit ended_job(id, job->result());
    }
}
