#pragma once

#include <QSqlError>

namespace HDao {

// SQLite's primary result codes as the Qt driver reports them; errors are
// told apart by these, never by the (version-dependent) text.
enum SqliteCode { SqliteBusy = 5, SqliteLocked = 6, SqliteConstraint = 19 };

inline int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended codes carry the primary one in their low byte.
    return ok ? (code & 0xff) : -1;
}

} // namespace HDao
