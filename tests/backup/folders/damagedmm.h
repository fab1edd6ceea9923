#pragma once

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// An mm.db whose schema reads well but whose folder table is damaged in the
// middle: it opens, and reading the folders fails with "malformed". A write
// would still find room at the table's end.
inline bool makeDamagedMountpointDb(const QString &path)
{
    const QString name = QStringLiteral("damaged-mm");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        QSqlQuery query(db);
        bool ok = query.exec(QStringLiteral("PRAGMA page_size=4096"))
            && query.exec(QStringLiteral(
                "CREATE TABLE mountpoints(hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,hcc_name,hcc_path,"
                "hcc_device,hcc_description,hcc_status,hcc_location,hcc_type,hcc_ip,hcc_suspended )"));
        db.transaction();
        for (int i = 0; ok && i < 300; ++i)
            ok = query.exec(
                QStringLiteral("INSERT INTO mountpoints(hcc_name,hcc_path,hcc_description,hcc_status,"
                               "hcc_type) VALUES('F%1','/home/a/F%1','%2','Ready',0)")
                    .arg(i)
                    .arg(QString(200, QLatin1Char('d'))));
        ok = db.commit() && ok;
        db.close();
        if (!ok)
            return false;
    }
    QSqlDatabase::removeDatabase(name);
    QFile file(path);
    if (file.size() < 10 * 4096 || !file.open(QIODevice::ReadWrite))
        return false;
    // A leaf page in the middle of the table.
    file.seek(6 * 4096);
    return file.write(QByteArray(4096, '\xa5')) == 4096;
}
