/*
 * Gives database tests a path for a new sync database in a temporary folder, a configuration that
 * matches it, and raw SQL access to the same file. open() creates and loads the database under
 * test, while the query helpers go through a side connection that is opened on first use. A test
 * can therefore prepare the file before open() or inspect it afterwards.
 */
#pragma once

#include "config/syncdata.h"
#include "db/hsyncdatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// A sync database file in a fresh folder, and a second connection of the
// test's own to look at or prepare the file as SQLite stores it.
class SyncDbFixture
{
public:
    SyncDbFixture()
        : m_path(m_dir.path() + QStringLiteral("/db/dlsq.db"))
        , m_config(std::make_shared<HSync::syncdata>(QStringLiteral("/u/Harvo/Sync"),
              QStringLiteral("/home/u/Sync"), QStringLiteral("u"), m_dir.path() + QStringLiteral("/db"),
              m_dir.path() + QStringLiteral("/db/dlsq.db")))
    {
        // SQLite creates a missing database file but not the folder it belongs in.
        QDir(m_dir.path()).mkpath(QStringLiteral("db"));
    }
    // The body runs before the members are destroyed, so the side connection is closed before
    // m_dir removes the folder.
    ~SyncDbFixture() { closeSide(); }

    const QString &path() const { return m_path; }
    std::shared_ptr<HSync::syncdata> config() const { return m_config; }
    QString local(const QString &relative) const { return QStringLiteral("/home/u/Sync/") + relative; }
    QString remote(const QString &relative) const { return QStringLiteral("/u/Harvo/Sync/") + relative; }

    // The object is returned even if loading failed, so the caller must look at *ok, and ok must
    // not be null.
    std::unique_ptr<HDao::HSyncDatabase> open(bool *ok)
    {
        auto db = std::make_unique<HDao::HSyncDatabase>(m_path, m_config);
        *ok = db->load();
        return db;
    }

    // Runs statements on the test's own connection; false on the first failure.
    bool exec(const QStringList &statements)
    {
        // No transaction is opened here, so statements that ran before a failing one stay in
        // effect.
        QSqlQuery query(side());
        for (const QString &sql : statements) {
            if (!query.exec(sql)) {
                qWarning().noquote() << sql << query.lastError().text();
                return false;
            }
        }
        return true;
    }
    // A failed query is logged and gives an empty list, just like one without rows; value() then
    // returns an invalid QVariant.
    QVariantList column(const QString &sql)
    {
        QVariantList values;
        QSqlQuery query(side());
        if (!query.exec(sql))
            qWarning().noquote() << sql << query.lastError().text();
        while (query.next())
            values << query.value(0);
        return values;
    }
    QVariant value(const QString &sql)
    {
        const QVariantList values = column(sql);
        return values.isEmpty() ? QVariant() : values.first();
    }
    QStringList columns(const QString &table)
    {
        // The table name is pasted into the SQL text, so it must not contain a quote.
        QStringList names;
        for (const QVariant &name :
            column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table)))
            names << name.toString();
        return names;
    }
    QStringList names(const QString &type)
    {
        // Names starting with "sqlite_" belong to SQLite itself, such as its automatic indexes,
        // and are left out.
        QStringList found;
        for (const QVariant &name : column(QStringLiteral(
                 "SELECT name FROM sqlite_master WHERE type = '%1' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY name")
                                               .arg(type)))
            found << name.toString();
        return found;
    }
    QSqlDatabase side()
    {
        // The connection is found by name alone, not by path, so two fixtures alive at once would
        // share the first one's file.
        if (!QSqlDatabase::contains(kSide)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kSide);
            db.setDatabaseName(m_path);
            db.open();
        }
        return QSqlDatabase::database(kSide);
    }
    void closeSide()
    {
        if (QSqlDatabase::contains(kSide)) {
            QSqlDatabase::database(kSide).close();
            QSqlDatabase::removeDatabase(kSide);
        }
    }

private:
    static inline const QString kSide = QStringLiteral("test-side");
    // Must stay declared before m_path and m_config, whose initialisers use its path; members are
    // initialised in the order of declaration.
    QTemporaryDir m_dir;
    QString m_path;
    std::shared_ptr<HSync::syncdata> m_config;
};
