#pragma once

#include "confirmfile.h"
#include "databasetemplate.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <memory>
#include <vector>

class QSqlQuery;
class QThread;

namespace Hftp {

// The temporary SQLite file a long confirmation list spills into. It is
// written on the thread that opened it and may be searched from any thread
// (each searching thread gets a connection of its own). Destroying it closes
// every connection; the store deletes the file.
//
//   new --open ok--> open (writes in batches, lookups) --destroy--> closed
//    |
//    +--open failed--> unusable (the store stays in memory)
class ConfirmfileDatabase : public HDao::DatabaseTemplate
{
public:
    enum class Column { Path, Checksum };

    explicit ConfirmfileDatabase(const QString &path);
    ~ConfirmfileDatabase() override;

    // A file that already exists at the path is never opened or changed: the
    // database is then made in a file of its own beside it (see path()).
    bool open();
    bool add(const ConfirmFile &entry);
    // One transaction; false when any entry or the commit failed.
    bool add(const std::vector<std::shared_ptr<ConfirmFile>> &entries);
    // The first entry written with that value, or null.
    std::shared_ptr<ConfirmFile> find(Column column, const QString &value);
    // Closes every connection; later calls do nothing.
    void release();

    static QString makeConnectionName();

protected:
    Error configure_connection() override;
    Error create_tables() override;

private:
    QSqlDatabase connectionForThisThread();
    bool insert(const ConfirmFile &entry, const char *operation);

    QThread *m_owner = nullptr;
    std::unique_ptr<QSqlQuery> m_insert;
    bool m_released = false;
    QMutex m_readersMutex;
    QHash<QThread *, QString> m_readers;
};

} // namespace Hftp
