/*
 * Streams the file rows in the updated state to a visitor through SQLite's C interface, on a
 * connection that lives for one call. It opens the file, checks the journal mode, then steps a
 * single statement and hands over each row as it is read. An error before the first row is
 * Unavailable, a later one Failed, as only then does the caller hold a partial set. The visitor
 * runs while the statement is open, so slow work in it lengthens the read.
 */
#include "db/comparerowread.h"

#include <sqlite3.h>

namespace HDao {

namespace {

// The columns of the owner's comparison read, in this order.
const char *const kRows = "SELECT hcc_localpath, hcc_remotepath, hcc_localsize, hcc_modified, hcc_checksum "
                          "FROM hct_files WHERE hcc_state = ?1";
// A confirmation runs while the sync thread may write a row or check the log.
constexpr int BusyMs = 5000;

// A text column as the Qt driver reads it (UTF-16 from SQLite); NULL stays a null text.
QString text(sqlite3_stmt *row, int column)
{
    // This call has to come before sqlite3_column_bytes16: it converts the value to UTF-16, and
    // the byte count then describes that form, so 10 bytes make 5 QChars. The text is copied
    // because SQLite's buffer does not outlast the next step.
    const void *data = sqlite3_column_text16(row, column);
    if (!data)
        return QString();
    return QString(
        reinterpret_cast<const QChar *>(data), sqlite3_column_bytes16(row, column) / int(sizeof(QChar)));
}

// Owns one SQLite handle, hence no copying: two owners would close it twice. It is opened without
// SQLite's own mutex, so two threads must not use it at the same time.
class Connection
{
public:
    explicit Connection(const QString &path)
    {
        const QByteArray file = path.toUtf8();
        if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK) {
            // SQLite can hand back a handle even when opening fails, and it still has to be
            // closed. Setting it to null turns the destructor's close into a no-op and marks the
            // failure for handle().
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        sqlite3_busy_timeout(m_db, BusyMs);
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *handle() const { return m_db; }
    QString error() const
    {
        return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("not open");
    }

    bool inWriteAheadLog() const
    {
        sqlite3_stmt *mode = nullptr;
        bool wal = false;
        if (m_db && sqlite3_prepare_v2(m_db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK
            && sqlite3_step(mode) == SQLITE_ROW) {
            const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(mode, 0));
            wal = name && sqlite3_stricmp(name, "wal") == 0;
        }
        sqlite3_finalize(mode);
        return wal;
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

CompareRowRead::Outcome CompareRowRead::forEachFileToCompare(
    const QString &path, const Visitor &take, QString *error)
{
    // Outlives the statement, which is finalized before each return that follows its preparation;
    // sqlite3_close refuses a connection with open statements.
    const Connection connection(path);
    if (!connection.handle()) {
        if (error)
            *error = connection.error();
        return Outcome::Unavailable;
    }
    if (!connection.inWriteAheadLog()) {
        if (error)
            *error = QStringLiteral("not in write-ahead logging: %1").arg(connection.error());
        return Outcome::Unavailable;
    }
    sqlite3_stmt *rows = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), kRows, -1, &rows, nullptr) != SQLITE_OK) {
        if (error)
            *error = connection.error();
        sqlite3_finalize(rows);
        return Outcome::Unavailable;
    }
    // SQLITE_STATIC makes SQLite use these bytes in place, so state must stay alive and unchanged
    // while the statement is stepped.
    const QByteArray state = fileStateName(UpdatedFileState).toUtf8();
    sqlite3_bind_text(rows, 1, state.constData(), state.size(), SQLITE_STATIC);
    bool handed = false;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
        HSyncFile file;
        file.setLocalPath(text(rows, 0));
        file.setRemotePath(text(rows, 1));
        file.setLocalSize(sqlite3_column_int64(rows, 2));
        file.setModified(sqlite3_column_int64(rows, 3));
        file.setChecksum(text(rows, 4));
        // Not read from the row: the WHERE clause admits no other state.
        file.setState(UpdatedFileState);
        take(file);
        handed = true;
    }
    // Fetched before finalizing, since later calls on the connection can replace the message.
    if (step != SQLITE_DONE && error)
        *error = connection.error();
    sqlite3_finalize(rows);
    if (step == SQLITE_DONE)
        return Outcome::Read;
    // With no row handed over, the caller can start afresh on the other connection; after even one
    // row it has something to drop.
    return handed ? Outcome::Failed : Outcome::Unavailable;
}

} // namespace HDao
