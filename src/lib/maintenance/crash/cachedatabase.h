#pragma once

#include "cacheitem.h"
#include "error.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace Crashreporter {

// c.db in the data folder: every file the crash reporter set out to upload,
// with its attempts and whether an upload succeeded. Used on the owning
// reporter's thread only; each instance has a connection of its own, so a
// crash report and the start-up's dump listing never share one.
//
//   closed --open--> open --close / destruction--> closed
class CacheDatabase
{
public:
    explicit CacheDatabase(const QString &dataFolder);
    ~CacheDatabase();
    CacheDatabase(const CacheDatabase &) = delete;
    CacheDatabase &operator=(const CacheDatabase &) = delete;

    QString path() const { return m_path; }

    Error open();
    Error ensureTable();
    QList<CacheItem> all(Error *err);
    bool contains(const CacheItem &item);
    Error insert(const CacheItem &item);
    Error update(const CacheItem &item);
    void close();
    // The open connection, or an invalid one.
    QSqlDatabase connection() const;

private:
    QString m_path;
    QString m_connectionName;
};

} // namespace Crashreporter
