#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Scan {

// A statement prepared on the SQLite handle of a Qt connection, for the
// statements a scan runs once per file: values are bound and read by index,
// without the QVariant per value and the named-placeholder lookups of
// QSqlQuery. A QVariant is bound as Qt's driver binds it (a byte array as a
// blob, a string as text, integers as integers), so a row reads the same
// whichever way it was written.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    sqlite3 *handle() const { return m_db; }
    const char *sql() const { return m_sql; }

    void bindInt(int index, qint64 value);
    void bindNull(int index);
    // As UTF-8 text, the form the database keeps.
    void bindText(int index, const QString &text);
    void bindBlob(int index, const QByteArray &bytes);
    void bind(int index, const QVariant &value);
    // By placeholder name (":id"); false when the statement has no such name.
    bool bind(const char *name, const QVariant &value);

    // SQLITE_ROW, SQLITE_DONE or the error's primary code.
    int step();
    // Ends the run and drops the bound values, so that the statement holds
    // no read lock and no text.
    void reset();

    int columnInt(int column) const;
    qint64 columnInt64(int column) const;
    QString columnText(int column) const;
    // The text's UTF-8 bytes, valid until the next step or reset.
    const char *columnTextData(int column) const;
    int columnSize(int column) const;
    // A blob as it is, text as its UTF-8 bytes, NULL as a null array.
    QByteArray columnBytes(int column) const;
    bool columnIsNull(int column) const;

    // Of the last step that failed: SQLite's extended code and its text.
    int errorCode() const { return m_error; }
    QString errorText() const { return m_errorText; }
    // The statement with its bound values written in, for log lines.
    QString expandedSql() const;

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    const char *m_sql = nullptr;
    // Bound text and blobs, kept until reset so SQLite need not copy them.
    std::vector<QByteArray> m_held;
    int m_error = 0;
    QString m_errorText;
};

} // namespace Scan
