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

// The persisted files are reported every few seconds while uploads finish;
// counting the table each time made a large first backup quadratic. Every
// write of a file row that enters or leaves the state adds to its folder's
// row here instead. Temporary objects: they belong to the connection, never
// reach the file, and a rolled-back write takes its change back with it.
QStringList persistedDeltaSchema()
{
    const QString persisted = QString::number(int(ScanManagerMessage::Persisted));
    // %1 the row (new or old), %2 its sign. A trigger names its table unqualified.
    const QString add
        = QStringLiteral("INSERT INTO persisted_delta SELECT %1.mountpoint, %2, %2 * IFNULL(%1.size, 0) "
                         "WHERE %1.state = %3 AND %1.mountpoint IS NOT NULL "
                         "ON CONFLICT (mountpoint) DO UPDATE SET files = files + excluded.files, bytes = "
                         "bytes + excluded.bytes;");
    const QString added = add.arg(QStringLiteral("new"), QStringLiteral("1"), persisted);
    const QString removed = add.arg(QStringLiteral("old"), QStringLiteral("-1"), persisted);
    return {
        // No column type: any value a row holds is a key, as it is to the full count.
        QStringLiteral(
            "CREATE TEMP TABLE IF NOT EXISTS persisted_delta (mountpoint PRIMARY KEY, files integer "
            "NOT NULL, bytes integer NOT NULL)"),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS persisted_insert AFTER INSERT ON main.files "
                       "WHEN new.state = %1 BEGIN %2 END")
            .arg(persisted, added),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS persisted_delete AFTER DELETE ON main.files "
                       "WHEN old.state = %1 BEGIN %2 END")
            .arg(persisted, removed),
        QStringLiteral(
            "CREATE TEMP TRIGGER IF NOT EXISTS persisted_update AFTER UPDATE OF state, size, mountpoint "
            "ON main.files WHEN old.state = %1 OR new.state = %1 BEGIN %2 %3 END")
            .arg(persisted, removed, added),
    };
}

} // namespace

void Database::createPersistedDelta()
{
    m_persistedBase.clear();
    m_dataVersion = -1;
    m_persistedDelta = true;
    for (const QString &sql : persistedDeltaSchema()) {
        const Error made = exec(database(), sql);
        if (made.code() != Error::NoError) {
            // The full count still answers, only slower.
            log().warn(QStringLiteral("Unable to keep a count of persisted files: %1").arg(made.message()));
            m_persistedDelta = false;
            return;
        }
    }
}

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

bool Database::readPersistedDelta(int mountpoint, ScanCounts::Counts *delta)
{
    SqliteStatement *query = statement("SELECT files, bytes FROM temp.persisted_delta WHERE mountpoint = ?1");
    if (!query)
        return false;
    query->bindInt(1, mountpoint);
    const int result = step(*query);
    if (result == SQLITE_ROW) {
        delta->files = query->columnInt64(0);
        delta->bytes = query->columnInt64(1);
    }
    query->reset();
    return result == SQLITE_ROW || result == SQLITE_DONE;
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

ScanCounts::Counts Database::persistedCounts(int mountpoint)
{
    ScanCounts::Counts counts;
    if (!is_open())
        return counts;
    ScanCounts::Counts delta;
    if (!m_persistedDelta || !readPersistedDelta(mountpoint, &delta)) {
        countPersisted(mountpoint, &counts);
        return counts;
    }
    if (writtenByAnotherConnection())
        m_persistedBase.clear();
    auto base = m_persistedBase.find(mountpoint);
    if (base == m_persistedBase.end()) {
        // Read in the same state as the delta, so that a write rolled back
        // later leaves both as they were: the sum stays right either way.
        if (!countPersisted(mountpoint, &counts))
            return ScanCounts::Counts();
        base = m_persistedBase
                   .emplace(mountpoint,
                       ScanCounts::Counts { counts.files - delta.files, counts.bytes - delta.bytes })
                   .first;
    }
    counts.files = base->second.files + delta.files;
    counts.bytes = base->second.bytes + delta.bytes;
    return counts;
}

} // namespace Scan
