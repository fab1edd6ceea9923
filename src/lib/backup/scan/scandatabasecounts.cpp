#include "scandatabase.h"

#include "logger.h"
#include "scanmanagermessage.h"
#include "sqlitestatement.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

namespace Scan {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SCANDB"));
    return logger;
}

} // namespace

bool Database::countPersisted(int mountpoint, ScanCounts::Counts *counts)
{
    QSqlQuery &query = prepared(
        "SELECT COUNT(*), IFNULL(SUM(size), 0) FROM files WHERE mountpoint = :mountpoint AND state = :state");
    query.bindValue(QStringLiteral(":mountpoint"), mountpoint);
    query.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Persisted));
    if (!query.exec()) {
        log().warn(QStringLiteral("Could not count the persisted files of %1 : %2")
                       .arg(mountpoint)
                       .arg(query.lastError().text()));
        return false;
    }
    if (query.next()) {
        counts->files = query.value(0).toLongLong();
        counts->bytes = query.value(1).toLongLong();
    }
    query.finish();
    return true;
}

bool Database::writtenByAnotherConnection()
{
    // Changes when another connection (the migration, another process) has
    // committed since the last look; never for this connection's own writes.
    SqliteStatement *query = statement("PRAGMA data_version");
    if (!query)
        return true;
    const qint64 version = step(*query) == SQLITE_ROW ? query->columnInt64(0) : -1;
    query->reset();
    const bool changed = version == -1 || version != m_dataVersion;
    m_dataVersion = version;
    return changed;
}

// The persisted files are reported every few seconds while uploads finish;
// counting the table each time made a large first backup quadratic. A
// folder is counted once; the writes of a scan and of finished uploads then
// keep its count, and the count of the connection's changes tells whether
// anything else was written meanwhile.
ScanCounts::Counts Database::persistedCounts(int mountpoint)
{
    ScanCounts::Counts counts;
    if (!is_open())
        return counts;
    if (!m_handle) {
        countPersisted(mountpoint, &counts);
        return counts;
    }
    const qint64 changes = totalChanges();
    if (writtenByAnotherConnection() || changes != m_accountedChanges) {
        m_persisted.clear();
        m_accountedChanges = changes;
    }
    auto known = m_persisted.find(mountpoint);
    if (known == m_persisted.end()) {
        if (!countPersisted(mountpoint, &counts))
            return ScanCounts::Counts();
        known = m_persisted.emplace(mountpoint, counts).first;
    }
    return known->second;
}

qint64 Database::totalChanges() const
{
    return m_handle ? qint64(sqlite3_total_changes64(m_handle)) : -1;
}

void Database::accountWrite(qint64 changesBefore, int mountpoint, const ScanCounts::Counts &delta)
{
    // Something unaccounted came first: the counts are read again anyway.
    if (changesBefore != m_accountedChanges || changesBefore < 0)
        return;
    if (delta.files != 0 || delta.bytes != 0) {
        const auto known = m_persisted.find(mountpoint);
        if (known != m_persisted.end()) {
            known->second.files += delta.files;
            known->second.bytes += delta.bytes;
        }
    }
    m_accountedChanges = totalChanges();
}

void Database::accountStatement(qint64 changesBefore, bool namesFiles)
{
    // Without triggers or foreign keys, only a statement on the files table changes file rows.
    if (!namesFiles)
        accountWrite(changesBefore);
}

bool Database::persistedInputs(int id, int *state, int *mountpoint, qint64 *size)
{
    SqliteStatement *query = statement("SELECT state, mountpoint, size FROM files WHERE id = ?1");
    if (!query)
        return false;
    query->bindInt(1, id);
    const bool found = step(*query) == SQLITE_ROW && !query->columnIsNull(1);
    if (found) {
        *state = query->columnInt(0);
        *mountpoint = query->columnInt(1);
        *size = query->columnInt64(2);
    }
    query->reset();
    return found;
}

} // namespace Scan
