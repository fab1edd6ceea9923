/*
 * Reads old folder and file rows into nodes that know their full path and can write themselves to
 * a stream for the folder checksum. Everything is looked up through column, so a missing column
 * becomes a default value.
 */
#include "oldnode.h"

#include <QDataStream>
#include <QSqlRecord>
#include <QVariant>

namespace Old {

QVariant column(const QSqlRecord &row, const char *name)
{
    const int index = row.indexOf(QLatin1String(name));
    return index < 0 ? QVariant() : row.value(index);
}

Node::Node(const QSqlRecord &row)
    : path(column(row, "hcc_path").toString())
    , name(column(row, "hcc_name").toString())
{
}

QString Node::fullPath() const
{
    if (path.endsWith(QLatin1Char('/')))
        return path + name;
    return path + QLatin1Char('/') + name;
}

Folder::Folder(const QSqlRecord &row)
    : Node(row)
    , id(column(row, "hcc_id").toInt())
    , parentId(column(row, "hcc_parentid").toInt())
{
}

void Folder::writeTo(QDataStream &stream) const
{
    // Only the name goes in, so a change deeper in a subfolder does not alter the checksum of the
    // folder above.
    stream << name;
}

File::File(const QSqlRecord &row)
    : Node(row)
    , id(column(row, "hcc_id").toInt())
    , folderId(column(row, "hcc_folderid").toInt())
    , mountpointId(column(row, "hcc_mp").toInt())
    , revision(column(row, "hcc_revision").toInt())
    , checksum(column(row, "hcc_chksum").toString())
    , size(column(row, "hcc_size").toLongLong())
    , modified(column(row, "hcc_modified").toUInt())
    , created(column(row, "hcc_created").toUInt())
{
}

void File::writeTo(QDataStream &stream) const
{
    // Order and widths are part of the checksum: two times of 4 bytes, created first, then 8 bytes
    // of size.
    stream << name << qint32(created) << qint32(modified) << size;
}

} // namespace Old
