/*
 * Turns rows of the old mountpoint and exclude tables into plain values and works out a
 * mountpoint's containing folder from its path text alone, without touching the disk.
 */
#include "oldmountpoint.h"

#include "oldnode.h"

#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

namespace Old {

Mountpoint Mountpoint::fromPositions(const QSqlRecord &row)
{
    Mountpoint mp;
    mp.id = row.value(0).toInt();
    mp.name = row.value(1).toString();
    mp.path = row.value(2).toString();
    mp.device = column(row, "hcc_device").toString();
    mp.ip = column(row, "hcc_ip").toString();
    mp.type = column(row, "hcc_type").toString();
    return mp;
}

QString Mountpoint::parentPath() const
{
    QStringList sections = path.split(QLatin1Char('/'));
    // split gives at least one section even for an empty path, so there is something to remove.
    sections.removeLast();
    QString parent = sections.join(QLatin1Char('/'));
    // "C:" alone would mean the current folder of that drive.
    if (parent.size() == 2 && parent.at(1) == QLatin1Char(':'))
        parent += QLatin1Char('/');
    return parent;
}

Exclude::Exclude(const QSqlRecord &row)
    : pattern(column(row, "hcc_string").toString())
    , active(column(row, "hcc_active").toBool())
{
}

} // namespace Old
