/*
 * Carries one prepared SQLite statement through its life: prepared in the constructor, then bound,
 * stepped, read and reset for each round, and finalized in the destructor. Bound text and blobs
 * are lent to SQLite rather than copied, so m_held owns them from binding until reset(). A failed
 * prepare or step leaves its extended code and message in m_error and m_errorText.
 */
#include "sqlitestatement.h"

#include <sqlite3.h>

namespace Scan {

// Keeps the sql pointer, not a copy, so the string must outlive the statement, as a literal does.
SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql)
    : m_db(db)
    , m_sql(sql)
{
    if (!m_db)
        return;
    if (sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        m_error = sqlite3_extended_errcode(m_db);
        m_errorText = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return;
    }
    // SQLite numbers parameters from 1, so slot 0 stays unused: three placeholders give four
    // slots.
    m_held.resize(size_t(sqlite3_bind_parameter_count(m_stmt)) + 1);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::bindInt(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

void SqliteStatement::bindText(int index, const QString &text)
{
    if (text.isNull()) {
        // As the driver binds a null string.
        bindNull(index);
        return;
    }
    if (index <= 0 || size_t(index) >= m_held.size())
        return;
    QByteArray &held = m_held[size_t(index)];
    held = text.toUtf8();
    // SQLITE_STATIC makes SQLite read these bytes in place, so held must not change while they are
    // bound.
    sqlite3_bind_text(m_stmt, index, held.constData(), held.size(), SQLITE_STATIC);
}

void SqliteStatement::bindBlob(int index, const QByteArray &bytes)
{
    if (index <= 0 || size_t(index) >= m_held.size())
        return;
    QByteArray &held = m_held[size_t(index)];
    held = bytes;
    // A zero-length blob, not NULL, as the driver binds an empty array.
    sqlite3_bind_blob(m_stmt, index, held.isEmpty() ? "" : held.constData(), held.size(), SQLITE_STATIC);
}

void SqliteStatement::bind(int index, const QVariant &value)
{
    if (value.isNull()) {
        bindNull(index);
        return;
    }
    switch (value.userType()) {
    case QMetaType::QByteArray:
        bindBlob(index, value.toByteArray());
        break;
    case QMetaType::Int:
    case QMetaType::Bool:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        bindInt(index, value.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(m_stmt, index, value.toDouble());
        break;
    default:
        bindText(index, value.toString());
        break;
    }
}

bool SqliteStatement::bind(const char *name, const QVariant &value)
{
    const int index = m_stmt ? sqlite3_bind_parameter_index(m_stmt, name) : 0;
    if (index == 0)
        return false;
    bind(index, value);
    return true;
}

int SqliteStatement::step()
{
    if (!m_stmt)
        return SQLITE_MISUSE;
    const int result = sqlite3_step(m_stmt);
    if (result == SQLITE_ROW || result == SQLITE_DONE)
        return result;
    m_error = sqlite3_extended_errcode(m_db);
    m_errorText = QString::fromUtf8(sqlite3_errmsg(m_db));
    // The statement stays usable for the next attempt.
    sqlite3_reset(m_stmt);
    // The low byte of an extended code is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
    // 0xff = 5, SQLITE_BUSY.
    return m_error & 0xff;
}

void SqliteStatement::reset()
{
    if (!m_stmt)
        return;
    sqlite3_reset(m_stmt);
    // Bindings go before the held bytes they point to, or SQLite would be left with dangling
    // pointers.
    sqlite3_clear_bindings(m_stmt);
    for (QByteArray &held : m_held)
        held.clear();
}

// Only the low 32 bits of a stored integer survive here; columnInt64() reads it whole.
int SqliteStatement::columnInt(int column) const
{
    return sqlite3_column_int(m_stmt, column);
}

qint64 SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::columnText(int column) const
{
    // The text is fetched before its size, because fetching may convert the value to UTF-8 and the
    // size must count the converted bytes.
    const char *text = columnTextData(column);
    if (!text)
        return QString();
    return QString::fromUtf8(text, columnSize(column));
}

const char *SqliteStatement::columnTextData(int column) const
{
    return reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
}

int SqliteStatement::columnSize(int column) const
{
    return sqlite3_column_bytes(m_stmt, column);
}

QByteArray SqliteStatement::columnBytes(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return QByteArray();
    case SQLITE_BLOB: {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        // SQLite returns a null pointer for a zero-length blob; the empty array keeps it distinct
        // from NULL.
        return blob ? QByteArray(blob, size) : QByteArray("");
    }
    default: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return text ? QByteArray(text, sqlite3_column_bytes(m_stmt, column)) : QByteArray();
    }
    }
}

bool SqliteStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString SqliteStatement::expandedSql() const
{
    if (!m_stmt)
        return QString::fromUtf8(m_sql);
    // Null when memory or the length limit runs out, in which case the plain SQL is used. SQLite
    // allocates the string, so it goes back through sqlite3_free.
    char *expanded = sqlite3_expanded_sql(m_stmt);
    const QString text = QString::fromUtf8(expanded ? expanded : m_sql);
    sqlite3_free(expanded);
    return text;
}

} // namespace Scan
