#pragma once

#include <QPair>
#include <QSqlDatabase>
#include <QString>

// A database a re-upload check looks checksums up in, read only, through a
// connection of its own name.
class db
{
public:
    db(QString path, QString connectionName);
    virtual ~db();

    // (kind, local path) of the first row holding the checksum; empty when none.
    virtual QPair<QString, QString> lookup_checksum(const QString &checksum) = 0;

    bool open();
    void close();
    QSqlDatabase database() const;

    const QString path;
    const QString connection;

protected:
    QPair<QString, QString> lookup(const QString &sql, const QString &kind, const QString &checksum);
};
