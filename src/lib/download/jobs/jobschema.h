#pragma once

#include "error.h"

#include <QSqlDatabase>
#include <QString>

namespace jobschema {

// Creates table unless it exists; the schema steps the restore-job databases share.
Error ensureTable(
    const QSqlDatabase &db, const QString &table, const QString &create, const QString &failText);
// Creates the index unless sqlite_master names it; a failed lookup skips it.
Error ensureIndex(const QSqlDatabase &db, const QString &name, const QString &create);
// Whether path names a plain file that may be deleted as a job's database.
bool removableDatabaseFile(const QString &path);

} // namespace jobschema
