/*
 * Connects the worker that runs the restore jobs with the manager bus and with Qt signals.
 * Requests go into the worker's lists and kick() has them handled soon; what the worker reports
 * comes back through the slots here, which publish it as a JobmanagerMessage, emit it again or log
 * it. A batch of files leaves as a Download message, and its outcomes return as Downloaded
 * messages whose records name their job in the queue field.
 */
#include "jobs/jobmanager.h"

#include "folders/mountpointmessage.h"
#include "jobs/jobmanagermessage.h"
#include "jobs/jobmanagerworker.h"
#include "logger.h"
#include "manager/downloadmanagermessage.h"
#include "message.h"

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("JM"));
    return logger;
}
} // namespace

// The worker is created for the base class, which is constructed first; m_worker is the same
// object under its real type, which makes the static_cast valid.
Jobmanager::Jobmanager(const QString &folder, QObject *parent)
    : AbstractManager(new JobmanagerWorker(folder), parent)
    , m_worker(static_cast<JobmanagerWorker *>(worker()))
{
    DownloadJobDescription::registerMetaTypes();
    connect(m_worker, &JobmanagerWorker::download, this, &Jobmanager::download);
    connect(m_worker, &JobmanagerWorker::failure, this, &Jobmanager::failure);
    connect(m_worker, &JobmanagerWorker::restored_beside, this, &Jobmanager::download_job_restored_beside);
    connect(m_worker, &JobmanagerWorker::completed_job, this, &Jobmanager::completed_job);
    connect(m_worker, &JobmanagerWorker::updated_queue, this, &Jobmanager::updated_download_queue);
    connect(m_worker, &JobmanagerWorker::activated, this, &Jobmanager::activated);
    connect(m_worker, &JobmanagerWorker::startedQueue, this, &Jobmanager::startedQueue);
    // Queued like completed_job, so the window hears of the end after the completion.
    connect(m_worker, &JobmanagerWorker::ended_job, this, &Jobmanager::ended_download_queue);
    connect(m_worker, &JobmanagerWorker::retrying_job, this, &Jobmanager::retrying_download_queue);
}

Jobmanager::~Jobmanager() = default;

// The queued call only posts an event, so the tick runs later in the thread the worker lives in
// and the caller does not wait for it.
void Jobmanager::kick()
{
    QMetaObject::invokeMethod(m_worker, &JobmanagerWorker::tick, Qt::QueuedConnection);
}

// The worker opens jobs only while it is active, hence the activation. Both requests are in place
// before the tick, so one work step can store the job and open it.
void Jobmanager::addDownloadJob(DownloadJobDescription job)
{
    m_worker->queueJob(job);
    m_worker->activate();
    kick();
}

// Tells the download queue through the bus and the worker through its abort list. The message
// carries the job in id; jobid keeps its default of -2.
void Jobmanager::abortDownloadJob(int id)
{
    auto *msg = new JobmanagerMessage(JobmanagerMessage::Abort);
    msg->id = id;
    publishJobMessage(msg);
    m_worker->abortJob(id);
    kick();
}

void Jobmanager::start()
{
    AbstractManager::start();
    m_worker->activate();
}

void Jobmanager::stop(int hard)
{
    m_worker->deactivate();
    AbstractManager::stop(hard);
}

// Here the job number travels in jobid, unlike in an Abort message, which uses id. The message
// gets its own copies of the counts and the description, because it can outlive the arguments.
void Jobmanager::startedQueue(int id, DownloadJobDescription description, CountPair total)
{
    auto *msg = new JobmanagerMessage(JobmanagerMessage::Started);
    msg->jobid = id;
    msg->counts = std::make_unique<CountPair>(total);
    msg->description = std::make_unique<DownloadJobDescription>(description);
    publishJobMessage(msg);
    emit started_download_queue(id, description, total);
}

void Jobmanager::activated(bool active)
{
    publishJobMessage(
        new JobmanagerMessage(active ? JobmanagerMessage::Activated : JobmanagerMessage::Deactivated));
}

void Jobmanager::failure(Error err)
{
    log().warn(QStringLiteral("Error reported : %1").arg(err.message()));
}

// Takes over the list: the message's unique_ptr frees it, so the sender must not delete or use the
// pointer afterwards.
void Jobmanager::download(QList<DownloadJobDatabase::File> *files)
{
    auto *msg = new JobmanagerMessage(JobmanagerMessage::Download);
    msg->files.reset(files);
    publishJobMessage(msg);
}

// A job with failed files is completed too; only the log line differs, and listeners tell the
// cases apart by the errors count.
void Jobmanager::completed_job(int id, Count completed, Count errors, DownloadJobDescription desc)
{
    if (errors.count != 0 || errors.bytes != 0)
        log().info(QStringLiteral("Completed job but there were errors. ok files: %1 failed files: %2")
                       .arg(completed.toLogString(), errors.toLogString()));
    else
        log().info(QStringLiteral("Completed job ok: %1").arg(completed.toLogString()));
    emit completed_download_queue(id);
    emit download_job_completed(completed, errors, desc);
}

// publish() hands a message back when it does not accept it, and then it has to be deleted here.
// An accepted message no longer belongs to this class.
void Jobmanager::publishJobMessage(JobmanagerMessage *msg)
{
    if (Message *refused = publish(new Message(Message::JobManager, msg)))
        delete refused;
}

// Empties the inbox in one go; messages of other types are taken and ignored.
void Jobmanager::handleMessages()
{
    while (const Message *message = takeMessage()) {
        if (message->type == Message::MountpointMessage)
            handleMountpointMessage(*message);
        else if (message->type == Message::Downloader)
            handleDownloadMessage(*message);
    }
}

// Changes only the worker's activation. The manager itself keeps running, so a later ResumeEngines
// can start the jobs again without start().
void Jobmanager::handleMountpointMessage(const Message &message)
{
    const auto *content = dynamic_cast<const MountpointMessage *>(message.content);
    if (!content)
        return;
    if (content->command == MountpointMessage::StopEngines) {
        m_worker->deactivate();
        log().trace(QStringLiteral("stopping all download jobs"));
        kick();
    } else if (content->command == MountpointMessage::ResumeEngines) {
        log().trace(QStringLiteral("starting download jobs again"));
        m_worker->activate();
        kick();
    }
}

// Turns one bus message into one result for each record that belongs to a restore job. The message
// has a single error and remote path, so they apply to all its records: with an error, three
// records become three Failed results.
void Jobmanager::handleDownloadMessage(const Message &message)
{
    const auto *content = dynamic_cast<const DownloadManagerMessage *>(message.content);
    if (!content || content->kind() != DownloadManagerMessage::Downloaded)
        return;
    bool any = false;
    for (const Hftp::FileMetaData &record : content->files) {
        // A record with queue -1 belongs to no restore job.
        if (record.queue == -1)
            continue;
        JobmanagerWorker::FileResult result;
        result.error = content->error;
        result.file.id = record.id;
        result.file.jobid = record.queue;
        result.file.uri = content->remotePath;
        result.file.localpath = record.localPath;
        result.file.checksum = record.checksum;
        result.file.bytes = record.size;
        result.file.modified = record.modified;
        result.file.created = record.created;
        result.file.revision = record.revision;
        result.file.status = content->error.code() == Error::NoError ? DownloadJobDatabase::Completed
                                                                     : DownloadJobDatabase::Failed;
        m_worker->addResult(result);
        any = true;
    }
    // One tick serves all results added above, and none is asked for when no record concerned a
    // job.
    if (any)
        kick();
}
