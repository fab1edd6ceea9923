/*
 * Looks up a checksum in the hct_files table and returns what it finds as kind "sync".
 */
#include "tasks/syncdb.h"

syncdb::syncdb(const QString &path)
    : db(path, QStringLiteral("syncdb-reuploadtask"))
{
}

QPair<QString, QString> syncdb::lookup_checksum(const QString &checksum)
{
    return lookup(QStringLiteral("SELECT hcc_localpath FROM hct_files WHERE hcc_checksum = :checksum"),
        QStringLiteral("sync"), checksum);
}
