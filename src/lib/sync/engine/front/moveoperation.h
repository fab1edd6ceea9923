#pragma once

#include "error.h"

#include <QObject>
#include <QString>

#include <memory>

namespace HSync {

class syncdata;

// Moves the whole sync root into another parent folder while sync is
// stopped, and takes the sync database and the sync-state file along.
//
//   checks --> database copied and rebased (ids, shares, blocks kept)
//          --> folder moved (rename on one file system; copy keeping times,
//              then delete, across file systems) --> database swapped in
//          --> state file written
//
// Nothing is ever overwritten: a destination that already holds the folder's
// name, or lies inside the source, is refused before anything changes. Every
// failure before the folder moves leaves the folder and the database as they
// were.
class moveoperation : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        // Where the sync root now is; empty when the move failed.
        QString destination;
        Error error;
        // The configuration of the moved root (set once the folder moved).
        std::shared_ptr<syncdata> config;
        // False when the folder and database moved but the new sync-state
        // file could not be written.
        bool stateSaved = false;
    };

    static constexpr qint64 SpaceBuffer = 524288000;

    moveoperation(const QString &databasePath, const QString &sourceRoot, const QString &destinationParent);

    Result run();

    QString destinationPath() const;

private:
    Error checkPaths() const;
    Error moveFolder(bool sameFileSystem);
    QString swapDatabases(const QString &temporary);

    QString m_database;
    QString m_source;
    QString m_parent;
    QString m_name;
};

} // namespace HSync
