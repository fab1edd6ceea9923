#pragma once

#include <QSqlDatabase>
#include <QString>

namespace Old {

// A read-only connection to the older client's main.db (or main.db.old)
// under its own name, removed again when this goes. The migration never
// writes the old file, so a failed run leaves it exactly as it was.
class OldDatabase
{
public:
    OldDatabase(const QString &path, const QString &connectionName);
    ~OldDatabase();
    OldDatabase(const OldDatabase &) = delete;
    OldDatabase &operator=(const OldDatabase &) = delete;

    // False for a file that does not exist or cannot be opened.
    bool open();
    QSqlDatabase database() const;

private:
    QString m_path;
    QString m_connectionName;
};

} // namespace Old
