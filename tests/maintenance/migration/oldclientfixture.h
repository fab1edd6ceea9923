/*
 * Prepares what the patcher tests read. buildMainDatabase() creates the db folder itself, while
 * writeSchedule() needs a data folder that already exists. Both report failure through their
 * return value, so the tests wrap them in QVERIFY.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// Builds the older client's data in a data folder: db/main.db from the SQL
// script oldclient.sql beside this file, and schedule.xml.
namespace oldclient {

inline QString scriptPath()
{
    return QStringLiteral(HARVO_OLDCLIENT_SQL);
}

// Runs the script's statements (one per ";"-terminated piece) into main.db.
inline bool buildMainDatabase(const QString &dataFolder, const QString &script = scriptPath())
{
    QFile file(script);
    if (!QDir().mkpath(dataFolder + QStringLiteral("/db")) || !file.open(QIODevice::ReadOnly))
        return false;
    bool ok = true;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("oldclient-fixture"));
        db.setDatabaseName(dataFolder + QStringLiteral("/db/main.db"));
        ok = db.open();
        QString statement;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("--")))
                continue;
            statement += line + QLatin1Char('\n');
            // A statement may span lines and ends at a line that closes with ";", so the script
            // must not put two statements on one line.
            if (!line.trimmed().endsWith(QLatin1Char(';')))
                continue;
            QSqlQuery query(db);
            // After the first failure the remaining statements are still cut out but no longer
            // run.
            if (ok && !query.exec(statement)) {
                qWarning() << "fixture statement failed" << statement << query.lastError().text();
                ok = false;
            }
            statement.clear();
        }
        db.close();
    }
    // Has to come after the block above: Qt warns about a connection still in use while a
    // QSqlDatabase or query on it is alive.
    QSqlDatabase::removeDatabase(QStringLiteral("oldclient-fixture"));
    return ok;
}

inline bool writeSchedule(const QString &dataFolder, const QByteArray &xml)
{
    QFile file(dataFolder + QStringLiteral("/schedule.xml"));
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

inline QByteArray weekendSchedule()
{
    // Two days with one window: 22:00 plus 10:30 ends at 08:30 on the following day.
    return "<?xml version=\"1.0\"?><schedule><backup><days>Saturday,Sunday</days>"
           "<start>22:00</start><maxduration>10:30</maxduration></backup></schedule>";
}

} // namespace oldclient
