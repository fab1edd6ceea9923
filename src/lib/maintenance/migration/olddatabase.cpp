/*
 * Keeps one SQLite connection in Qt's list of connections, found by name on each use. open
 * registers it and has to succeed before database() is of use; the destructor takes it out, so
 * handles and queries made from it should be gone by then.
 */
#include "olddatabase.h"

#include "databasetemplate.h"

#include <QFileInfo>

namespace Old {

OldDatabase::OldDatabase(const QString &path, const QString &connectionName)
    : m_path(path)
    , m_connectionName(connectionName)
{
}

OldDatabase::~OldDatabase()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    // The false keeps Qt from opening the file just to close it.
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool OldDatabase::open()
{
    // SQLite would create a missing file: the old client's is read only.
    if (!QFileInfo(m_path).isFile())
        return false;
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
        ? QSqlDatabase::database(m_connectionName, false)
        : HDao::addConnection(m_connectionName);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    return db.isOpen() || db.open();
}

QSqlDatabase OldDatabase::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

} // namespace Old
