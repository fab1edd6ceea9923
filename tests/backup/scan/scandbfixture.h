/*
 * Gives tests a scan database on disk and the rows to fill it with. The constructor makes the
 * folder, exec() can then write schema() or seed() as raw SQL, and open() starts a Scan::Database
 * on the same path. column() reads back through that database's own connection. The fixture must
 * outlive the databases it opens, since their abort callback reads its aborting flag.
 */
#pragma once

#include "scan/scandatabase.h"
#include "temptree.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <memory>

// An sm.db in a private folder, seeded through a connection of its own.
class ScanDbFixture
{
public:
    // m_path is built from m_tree, so m_tree has to stay declared before it. The folder is made
    // here because SQLite creates a missing database file but not a missing directory.
    ScanDbFixture()
        : m_path(m_tree.root() + QStringLiteral("/db/sm.db"))
    {
        m_tree.mkdir(QStringLiteral("db"));
    }

    const QString &path() const { return m_path; }
    const TempTree &tree() const { return m_tree; }

    std::unique_ptr<Scan::Database> open(bool *ok = nullptr)
    {
        // The callback captures this and reads aborting whenever it is called, so a test can flip
        // the flag after opening.
        auto db = std::make_unique<Scan::Database>(m_path, [this] { return aborting; });
        db->setRetryPause(10);
        const bool opened = db->initialize();
        if (ok)
            *ok = opened;
        // Handed back even when initialize() failed; ok is how a caller learns of it.
        return db;
    }

    // Runs statements on a separate connection; false on the first failure.
    bool exec(const QStringList &statements) const
    {
        bool ok = true;
        {
            // The handle and its queries live in an inner block because removeDatabase() must run
            // once nothing uses the connection any more. The fixed name can then be added again by
            // the next call.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
            db.setDatabaseName(m_path);
            ok = db.open();
            for (const QString &sql : statements) {
                QSqlQuery query(db);
                if (ok && !query.exec(sql)) {
                    qWarning() << sql << query.lastError().text();
                    ok = false;
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        return ok;
    }

    // The first column of every row.
    static QVariantList column(Scan::Database &db, const QString &sql)
    {
        QVariantList values;
        QSqlQuery query(db.database());
        if (!query.exec(sql))
            qWarning() << sql << query.lastError().text();
        // After a failed query next() is false, so the caller gets an empty list.
        while (query.next())
            values << query.value(0);
        return values;
    }

    static QStringList schema()
    {
        return {
            QStringLiteral(
                "CREATE TABLE folders (id integer primary key autoincrement, path text UNIQUE, state "
                "integer, parent integer, mountpoint integer, checksum varchar(20))"),
            QStringLiteral(
                "CREATE TABLE files (id integer primary key autoincrement, path text UNIQUE, parent "
                "integer, size integer, modified integer, created integer, checksum varchar(16), state "
                "integer, mountpoint integer)"),
            QStringLiteral(
                "CREATE TABLE mountpoint_status (id integer primary key autoincrement, mountpoint "
                "integer, date integer, files integer, folders integer, other integer, bytes integer)"),
        };
    }

    // Backup folder 1 rooted at /r: /r(1) > /r/a(2) > /r/a/b(3), and /r/c(4) already removed.
    // Its files hold every row state. Backup folder 2 at /s(20) has two pending files.
    static QStringList seed()
    {
        // The schema comes first, so the whole list can go to exec() on an empty file. Ids are
        // explicit so that tests can name rows by number; the highest are 20 and 31, so
        // autoincrement goes on at 21 for folders and 32 for files.
        QStringList sql = schema();
        sql << QStringLiteral(
            "INSERT INTO folders VALUES (1, '/r', 6, -1, 1, ''), (2, '/r/a', 6, 1, 1, 'd2'), "
            "(3, '/r/a/b', 6, 2, 1, 'd3'), (4, '/r/c', 2, 1, 1, ''), (20, '/s', 6, -1, 2, '')")
            << QStringLiteral(
                   "INSERT INTO files (id, path, parent, size, modified, created, checksum, state, "
                   "mountpoint) VALUES "
                   "(10, '/r/a/added', 2, 10, 100, 90, NULL, 1, 1), "
                   "(11, '/r/a/updated', 2, 20, 100, 90, 'c11', 5, 1), "
                   "(12, '/r/a/persisted', 2, 30, 100, 90, 'c12', 6, 1), "
                   "(13, '/r/a/failed', 2, 40, 100, 90, '', 7, 1), "
                   "(14, '/r/a/b/persisted', 3, 50, 100, 90, 'c14', 6, 1), "
                   "(15, '/r/a/b/removed', 3, 60, 100, 90, 'c15', 2, 1), "
                   "(16, '/r/a/b/cancelupdate', 3, 70, 100, 90, 'c16', 8, 1), "
                   "(17, '/r/a/b/none', 3, 80, 100, 90, NULL, 0, 1), "
                   "(18, '/r/a/b/cancelupload', 3, 90, 100, 90, NULL, 3, 1), "
                   "(19, '/r/a/b/removepersisted', 3, 100, 100, 90, 'c19', 4, 1), "
                   "(30, '/s/added', 20, 1, 100, 90, NULL, 1, 2), "
                   "(31, '/s/updated', 20, 2, 100, 90, 'c31', 5, 2)");
        return sql;
    }

    bool aborting = false;

private:
    TempTree m_tree;
    QString m_path;
};
