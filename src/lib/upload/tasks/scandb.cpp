/*
 * Looks up a checksum in the files table and returns what it finds as kind "scan".
 */
#include "tasks/scandb.h"

scandb::scandb(const QString &path)
    : db(path, QStringLiteral("scandb-reuploadtask"))
{
}

QPair<QString, QString> scandb::lookup_checksum(const QString &checksum)
{
    return lookup(QStringLiteral("SELECT path FROM files WHERE checksum = :checksum"), QStringLiteral("scan"),
        checksum);
}
