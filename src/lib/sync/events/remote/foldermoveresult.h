#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace HSync {

// What a folder mover did, for the move event to log and judge.
struct FolderMoveResult
{
    QString sourceRoot;
    QString targetRoot;
    qint64 files = 0;
    qint64 folders = 0;
    qint64 bytes = 0;
    qint64 failedFiles = 0;
    // Folders of the source that stayed because something is left in them.
    qint64 deleteFailures = 0;
    qint64 unreadableFiles = 0;
    // The target root could not be made; nothing was moved.
    bool failed = false;
    // Each file moved, source first.
    QList<QPair<QString, QString>> moved;
};

} // namespace HSync
