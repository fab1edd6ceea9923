#pragma once

#include <QString>

class QSqlRecord;

namespace Old {

// A row of hct_mpl: one backup folder of the older client.
struct Mountpoint
{
    Mountpoint() = default;
    // id, name and path from the row's first three columns, the rest by name.
    static Mountpoint fromPositions(const QSqlRecord &row);

    // The folder that contains the backup folder: C:/Photos gives C:/,
    // C:/Data/Photos gives C:/Data, a path without "/" the empty text.
    QString parentPath() const;

    qint32 id = 0;
    QString name;
    QString path;
    QString device;
    QString ip;
    QString type;
};

// A row of hct_excludes.
struct Exclude
{
    explicit Exclude(const QSqlRecord &row);

    QString pattern;
    bool active = false;
};

} // namespace Old
