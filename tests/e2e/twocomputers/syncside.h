#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One place that holds the sync folder's tree and where changes are made as a
// user makes them: a computer's sync folder on its disk, or the service as
// another device of the account changes it.
class SyncSide
{
public:
    virtual ~SyncSide() = default;

    virtual QString name() const = 0;
    // "D /a" and "F /a/b md5" lines, sorted, as the service's tree view gives them.
    virtual QStringList tree() = 0;
    // Creates or replaces the file; its parent folders are made as needed.
    virtual bool write(const QString &path, const QByteArray &bytes) = 0;
    // The parent must exist.
    virtual bool makeFolder(const QString &path) = 0;
    // Never replaces an existing target.
    virtual bool move(const QString &from, const QString &to, bool folder) = 0;
    virtual bool remove(const QString &path, bool folder) = 0;
};
