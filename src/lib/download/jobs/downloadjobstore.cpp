/*
 * Prepares the database of one restore job. Records gather in m_pending until commit() writes them
 * and adds what was written to the description's total, so the description is final only after the
 * last commit. The folder and the database come into being at the first commit that has records.
 */
#include "jobs/downloadjobstore.h"

#include "filesystem.h"
#include "jobs/jobschema.h"
#include "logger.h"

#include <QFile>

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DJC"));
    return logger;
}
} // namespace

DownloadJobStore::DownloadJobStore(const DownloadJobDescription &description)
    : m_description(description)
{
}

Error DownloadJobStore::commit()
{
    if (m_pending.isEmpty())
        return Error();
    if (!m_database.is_open()) {
        const QString &path = m_description.databasepath;
        // For "/a/jobs/x.db" this is "/a/jobs"; an empty path or "/x.db" gives an empty folder and
        // is refused.
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (folder.isEmpty() || (!pathExists(folder) && !makePath(folder)))
            return Error(Error::DoesNotExist, QStringLiteral("The database folder did not exist"));
        m_database.set_database(m_description.name, path);
        const Error opened = m_database.open_database();
        if (opened.code() != Error::NoError) {
            log().debug(QStringLiteral("error opening database %1").arg(opened.message()));
            return opened;
        }
    }
    const DownloadJobDatabase::Rows rows = m_database.insertFiles(m_pending);
    if (rows.error.code() != Error::NoError) {
        log().debug(QStringLiteral("Error committing files %1").arg(rows.error.message()));
        return rows.error;
    }
    m_description.total += Count(rows.count, rows.bytes);
    return Error();
}

void DownloadJobStore::close(bool keep)
{
    m_database.close(keep);
    if (keep)
        return;
    const QString &path = m_description.databasepath;
    // A job that never committed has no file, which is not a failure.
    if (QFile::exists(path) && (!jobschema::removableDatabaseFile(path) || !QFile::remove(path)))
        log().debug(QStringLiteral("Failed to remove db after clear"));
}
