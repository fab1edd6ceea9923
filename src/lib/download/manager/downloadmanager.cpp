/*
 * Carries work between its callers and the download worker in both directions. Requests arrive by
 * a direct call from sync or as job messages and go into the worker's incoming list, told apart by
 * queue: -1 for sync, the job id for restore jobs. Start, stop and limits are only noted in the
 * worker, which acts on them in its next step. Results return as worker signals, and downloaded
 * uses the same queue number to choose between the download_completed signal and a message on the
 * bus.
 */
#include "manager/downloadmanager.h"

#include "folders/mountpointmessage.h"
#include "jobs/jobmanagermessage.h"
#include "logger.h"
#include "manager/downloadmanagermessage.h"
#include "message.h"
#include "worker/downloadmanagerworker.h"

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DLM"));
    return logger;
}
} // namespace

Downloadmanager::Downloadmanager(
    int maxDownloads, qint64 rate, const QString &databaseFolder, QObject *parent)
    : AbstractManager(new DownloadmanagerWorker(maxDownloads, rate, databaseFolder), parent)
    , m_worker(static_cast<DownloadmanagerWorker *>(worker()))
{
    // Needed for signals and slots that pass a SyncFile through a queued connection. The types of
    // the worker's own signals are registered by its constructor, which has already run at this
    // point.
    qRegisterMetaType<SyncManagerMessage::SyncFile>("SyncManagerMessage::SyncFile");
    using W = DownloadmanagerWorker;
    using D = Downloadmanager;
    connect(m_worker, &W::added, this, &D::added);
    connect(m_worker, &W::update, this, &D::update);
    // progress exists twice, so each overload is picked by its argument types: the two Counts are
    // the overall tally, the int form is one download's bytes under its row id.
    connect(
        m_worker, QOverload<Count, Count>::of(&W::progress), this, QOverload<Count, Count>::of(&D::progress));
    connect(m_worker, QOverload<int, qlonglong, qlonglong>::of(&W::progress), this,
        QOverload<int, qlonglong, qlonglong>::of(&D::progress));
    connect(m_worker, &W::removed, this, &D::removed);
    connect(m_worker, &W::all_downloads_completed, this, &D::all_downloads_completed);
    // These three end in private slots, not in signals of the same kind, because their content has
    // to be turned into a message or sorted by queue first.
    connect(m_worker, &W::downloaded, this, &D::downloaded);
    connect(m_worker, &W::failure, this, &D::failure);
    connect(m_worker, &W::availiability, this, &D::availiable);
}

Downloadmanager::~Downloadmanager() = default;

void Downloadmanager::download_please(SyncManagerMessage::SyncFile file)
{
    // The caller's id goes in twice. As callerid it comes back in the answer; as the metadata's id
    // it only fills the place until the request gets its row id.
    m_worker->addRequest(DownloadRequest::create(-1, file.callerId, file.remotePath, file.created,
        file.modified, file.localPath, file.size, file.checksum, file.callerId, file.revision, 0));
}

void Downloadmanager::abort_sync_downloads()
{
    log().trace(QStringLiteral("abort_sync_downloads"));
    m_worker->requestAbortSyncDownloads();
}

void Downloadmanager::set_max_downloads(int maxDownloads)
{
    m_worker->setMaxDownloads(maxDownloads);
}

void Downloadmanager::set_rate(qint64 rate)
{
    m_worker->setRate(rate);
}

void Downloadmanager::start()
{
    AbstractManager::start();
    m_worker->setAvailable(true);
}

void Downloadmanager::stop(int hard)
{
    // A soft stop drains: the queue turns unavailable and waits for its running tasks.
    m_worker->setAvailable(false);
    AbstractManager::stop(hard);
}

void Downloadmanager::handleMessages()
{
    while (const Message *message = takeMessage()) {
        if (message->type == Message::MountpointMessage) {
            const auto *content = dynamic_cast<const MountpointMessage *>(message->content);
            if (content && content->command == MountpointMessage::StopEngines)
                m_worker->setAvailable(false);
            else if (content && content->command == MountpointMessage::ResumeEngines)
                m_worker->setAvailable(true);
        } else if (message->type == Message::JobManager) {
            handleJobMessage(*message);
        }
    }
}

void Downloadmanager::handleJobMessage(const Message &message)
{
    const auto *content = dynamic_cast<const JobmanagerMessage *>(message.content);
    if (!content)
        return;
    switch (content->action) {
    case JobmanagerMessage::Download:
        if (!content->files)
            return;
        // The job id becomes the queue, so that a later abort or job tally can find these files
        // again. The file's own id returns as fmd.id in the result.
        for (const DownloadJobDatabase::File &file : *content->files) {
            m_worker->addRequest(DownloadRequest::create(file.jobid, file.id, file.uri, file.created,
                file.modified, file.localpath, file.bytes, file.checksum, file.id, file.revision,
                file.lastattempt ? 4 : 0));
        }
        break;
    case JobmanagerMessage::Abort:
        // The queue number is read from id here, while Started below reads it from jobid.
        m_worker->abortQueue(content->id);
        break;
    case JobmanagerMessage::Started:
        if (content->counts)
            m_worker->setJobCounts(content->jobid, *content->counts);
        break;
    default:
        break;
    }
}

void Downloadmanager::downloaded(Hftp::FileMetaData fmd, QString remotePath, Error err)
{
    // Failed and cancelled downloads take this way as well, so the receiver must look at err.
    // fmd.id holds the caller's id again, put back by the worker.
    if (fmd.queue == -1) {
        SyncManagerMessage::SyncFile file;
        file.localPath = fmd.localPath;
        file.checksum = fmd.checksum;
        file.modified = fmd.modified;
        file.created = fmd.created;
        file.size = fmd.size;
        file.revision = fmd.revision;
        file.callerId = fmd.id;
        emit download_completed(file, err);
        return;
    }
    auto *message = new DownloadManagerMessage(DownloadManagerMessage::Downloaded, err);
    message->files.append(fmd);
    message->remotePath = remotePath;
    publishMessage(message);
}

void Downloadmanager::failure(Error err)
{
    log().warn(QStringLiteral("Failure detected %1").arg(err.message()));
    publishMessage(new DownloadManagerMessage(DownloadManagerMessage::Failure, err));
}

void Downloadmanager::availiable(bool a)
{
    // Follows the worker's report, not the request: after a stop, isAvailable() stays true until
    // the aborted downloads have ended.
    m_available = a;
    auto *message
        = new DownloadManagerMessage(a ? DownloadManagerMessage::Start : DownloadManagerMessage::Stop);
    message->mountpoint = m_mountpoint;
    publishMessage(message);
}

void Downloadmanager::publishMessage(DownloadManagerMessage *m)
{
    // publish hands back a message it did not take, and that one is still ours to delete.
    if (Message *refused = publish(new Message(Message::Downloader, m)))
        delete refused;
}
