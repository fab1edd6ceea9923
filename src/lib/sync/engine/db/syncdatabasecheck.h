#pragma once

#include <QString>

namespace HDao {

// What a sync database file is, by SQLite's own check of it. A file that
// opens may still be damaged inside (its pages overwritten): only the check
// tells, before the engine reads a wrong or empty tree from it.
enum class DatabaseFileState {
    Missing, // nothing there: a new one is made
    Sound, // opens and passes SQLite's quick check
    Broken, // not a database, damaged, or not readable: it never opens as it is
    Unavailable, // may open later: locked by another program, a read or disk failure
};

DatabaseFileState checkDatabaseFile(const QString &path);

// Moves a broken database (and its journals) out of the way, to a name of
// its own beside it, and answers that name; empty when it could not.
QString setBrokenDatabaseAside(const QString &path);

} // namespace HDao
