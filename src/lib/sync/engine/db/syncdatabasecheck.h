#pragma once

#include <QString>

namespace HDao {

// What a sync database file that would not open is.
enum class DatabaseFileState {
    Missing, // nothing there: a new one is made
    Broken, // not a database, damaged, or not readable: it never opens as it is
    Unavailable, // may open later: locked by another program, a read or disk failure
};

DatabaseFileState checkDatabaseFile(const QString &path);

// Moves a broken database (and its journals) out of the way, to a name of
// its own beside it, and answers that name; empty when it could not.
QString setBrokenDatabaseAside(const QString &path);

} // namespace HDao
