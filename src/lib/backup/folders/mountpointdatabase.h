#pragma once

#include "databasetemplate.h"
#include "mountpoint.h"
#include "scan/hscheduler.h"

#include <QList>
#include <QMultiMap>
#include <QString>

#include <functional>

class QSqlQuery;

// mm.db: the backup folders of this computer with their exclude patterns and
// weekly schedule periods. The one class that reads or writes the file; it
// owns the schema, upgrades older files and refuses newer ones. An instance
// belongs to the thread that opened it.
//
//   closed --open ok--> open --close--> closed
//     ^                  |
//     +-- open failed (damaged, foreign or newer file: reported, left as it was)
//                        |
//                        +--a read finds the file damaged--> damaged (reads go on, writes refused)
//
// Writes are refused unless the file is open and no read found it damaged, so
// a file that was reported damaged is never written into.
// Table rewrites (excludes, schedules) run in one transaction: a failure or a
// crash half-way leaves the previous rows in place.
class MountpointDatabase : public HDao::DatabaseTemplate
{
public:
    static constexpr int SchemaVersion = 1;

    explicit MountpointDatabase(const QString &path, const QString &connectionName = QStringLiteral("MPDB"));
    ~MountpointDatabase() override;

    Error open();
    bool isOpen() const { return is_open(); }
    // A read found the file damaged (malformed, not a database); until the next open.
    bool isDamaged() const { return m_damaged; }
    Error close();

    // Stores a new row (never suspended) and writes its id into the record.
    Error add(Mountpoint &mountpoint);
    // Every column but the kind; DoesNotExist unless exactly one row changed.
    Error update(const Mountpoint &mountpoint);
    Error remove(const Mountpoint &mountpoint);
    bool contains(const QString &path);
    // An empty record (id -1) when no row has the path.
    Mountpoint findByPath(const QString &path);
    // Every row; statuses of work in progress are reset in the returned records.
    QList<Mountpoint> list(Error *err = nullptr);

    // Stored patterns by folder id, plus the hard excludes under -1.
    QMultiMap<int, QString> excludes(Error *err = nullptr);
    // Replaces every stored pattern; key -1 means every folder.
    Error saveExcludes(const QMultiMap<int, QString> &excludes);
    QMultiMap<int, HScheduler::HSchedulerPeriod> schedules(Error *err = nullptr);
    // Replaces every stored period; each is stored under its own folder id.
    Error saveSchedules(const QMultiMap<int, HScheduler::HSchedulerPeriod> &schedules);

    // System folders that are never backed up, whatever the user chose.
    QStringList hardExcludes() const;

protected:
    Error configure_connection() override;
    Error create_tables() override;

private:
    // Keeps the old rows in the copy table and fills the table anew, all or nothing.
    Error rewrite(
        const QString &table, const QString &columns, const std::function<Error()> &writeRows, bool logged);
    int repairNames(const QList<Mountpoint> &rows);
    int repairPaths(const QList<Mountpoint> &rows);
    // NoError when a write may go into the file.
    Error writable() const;
    // Notes a damaged file from a failed read; returns the read's error.
    Error readFailed(const QSqlQuery &query);

    bool m_damaged = false;
};

// "Monday" .. "Sunday" to 1 .. 7, anything else to -1.
int dayOfWeekFromName(const QString &name);
// 1 .. 7 to "Monday" .. "Sunday", any other number to a null text.
QString dayOfWeekName(int day);
