#include "restore/restorejobstarter.h"

#include "changelog/hdownloadparser.h"
#include "jobs/jobmanager.h"
#include "logger.h"

#include <QThread>
#include <memory>

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}
} // namespace

RestoreJobStarter::RestoreJobStarter(
    std::function<Jobmanager *()> jobManager, QString userName, QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_jobManager(std::move(jobManager))
    , m_userName(std::move(userName))
    , m_dataFolder(std::move(dataFolder))
{
    DownloadJobDescription::registerMetaTypes();
    Error::registerMetaType();
}

void RestoreJobStarter::downloadRevision(const RevisionDownload &request, Outcome outcome)
{
    // Without the job manager the job would only be written, never run.
    if (!m_jobManager || !m_jobManager()) {
        log().warn(QStringLiteral("No restore jobs yet: %1 is not restored").arg(request.remotePath));
        if (outcome)
            outcome(tr("restore jobs are not running yet"));
        return;
    }
    SyncManagerMessage::SyncFile file;
    file.name = request.name;
    file.remotePath = request.remotePath.startsWith(QLatin1Char('/')) ? request.remotePath
                                                                      : QLatin1Char('/') + request.remotePath;
    file.revision = qint32(request.revision);
    file.checksum = request.md5;
    file.size = request.size;
    file.modified = quint32(qBound<qint64>(0, request.modified, 0xffffffffLL));
    file.state = SyncManagerMessage::SyncFile::Completed;

    auto *thread = new QThread;
    auto *parser = new HDownload::HDownloadParser(m_userName, QString(), m_dataFolder);
    parser->setFiles({ file });
    parser->setTargetFolder(request.targetFolder);
    parser->moveToThread(thread);
    // Nobody confirms a browser download: the job is kept as soon as it is known.
    connect(
        parser, &HDownload::HDownloadParser::startedQueue, parser, [parser] { parser->stoprightnow(true); });
    // A job whose database could not be written is never handed on.
    auto failed = std::make_shared<QString>();
    connect(parser, &HDownload::HDownloadParser::commitFailed, this,
        [failed](const Error &err) { *failed = err.message(); });
    connect(parser, &HDownload::HDownloadParser::committed, this,
        [this, failed, outcome](const DownloadJobDescription &job) {
            if (failed->isEmpty()) {
                hand(job, outcome);
                return;
            }
            log().warn(QStringLiteral("Restore job %1 not written: %2").arg(job.name, *failed));
            if (outcome)
                outcome(*failed);
        });
    connect(parser, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    QMetaObject::invokeMethod(parser, &HDownload::HDownloadParser::startLoading, Qt::QueuedConnection);
}

void RestoreJobStarter::startJob(DownloadJobDescription job)
{
    hand(job, [name = job.name](const QString &error) {
        if (!error.isEmpty())
            log().warn(QStringLiteral("Restore job %1 not started: %2").arg(name, error));
    });
}

void RestoreJobStarter::hand(const DownloadJobDescription &job, const Outcome &outcome)
{
    Jobmanager *manager = m_jobManager ? m_jobManager() : nullptr;
    if (!manager) {
        log().warn(QStringLiteral("No restore jobs in this run: %1 is not started").arg(job.name));
        if (outcome)
            outcome(tr("restore jobs are not running"));
        return;
    }
    QMetaObject::invokeMethod(
        manager, [manager, job] { manager->addDownloadJob(job); }, Qt::QueuedConnection);
    emit jobQueued(job);
    if (outcome)
        outcome(QString());
}
