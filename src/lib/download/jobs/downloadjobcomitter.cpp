#include "jobs/downloadjobcomitter.h"

#include "jobs/downloadjobstore.h"
#include "logger.h"

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DJC"));
    return logger;
}
} // namespace

DownloadJobComitter::DownloadJobComitter(std::unique_ptr<DownloadJobStore> store, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
{
    DownloadJobDescription::registerMetaTypes();
}

// The store's type is complete only here.
DownloadJobComitter::~DownloadJobComitter() = default;

void DownloadJobComitter::add(QList<DownloadJobDatabase::File> files)
{
    if (!m_store)
        return;
    m_store->append(files);
    const Error err = m_store->commit();
    if (err.code() != Error::NoError) {
        log().error(QStringLiteral("Unable to commit job %1").arg(err.message()));
        emit failure(err);
    }
}

void DownloadJobComitter::stop(bool keep)
{
    if (!m_store)
        return;
    if (!keep) {
        log().trace(QStringLiteral("Cancelled commit. Cleaning up"));
        // The job is thrown away with its file: what was not written is not missed.
        (void)m_store->commit();
        m_store->close(false);
    } else if (const Error err = m_store->commit(); err.code() != Error::NoError) {
        // Records that never reached the file would be missing from the restore:
        // the job is told as failed, before finished(), and its file goes.
        log().error(QStringLiteral("Unable to commit job %1").arg(err.message()));
        emit failure(err);
        m_store->close(false);
    } else {
        log().trace(QStringLiteral("Commit completed to %1").arg(m_store->description().databasepath));
        m_store->close(true);
    }
    m_store.reset();
    emit finished();
}
