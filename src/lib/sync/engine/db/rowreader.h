#pragma once

#include <QLatin1String>
#include <QSqlRecord>
#include <QVariant>

// Calls apply with the column's value when the row has that column; rows of
// older files may lack the columns that later versions added.
template <typename Apply> void readColumn(const QSqlRecord &row, const char *column, Apply apply)
{
    const int index = row.indexOf(QLatin1String(column));
    if (index >= 0)
        apply(row.value(index));
}
