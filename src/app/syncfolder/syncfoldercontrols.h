#pragma once

#include "error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace HSync {
class Sync;
class syncdata;
} // namespace HSync

// The main window's sync controls: sync turned on and off, and the sync
// folder moved into another folder. Each request answers once through its
// done callback. Main thread only.
//
// Move:
//   refused? --> done(refusal), nothing stopped
//   sync stopped --> move --> done
//   sync running --> stop --> move --> start again where the folder now is --> done
class SyncFolderControls : public QObject
{
    Q_OBJECT
public:
    // What the controls need of the application around them.
    struct Hooks
    {
        // The account's error; sync is not turned on while there is one.
        std::function<Error()> accountError;
        // Sync may start: the push channel is connected or its wait is over.
        std::function<bool()> pushReady;
        // Tells the backup engine where the sync folder is (empty: none).
        std::function<void(const QString &)> setBackupSyncRoot;
        // The backup folders' paths.
        std::function<QStringList()> backupFolders;
    };

    SyncFolderControls(std::shared_ptr<HSync::Sync> sync, Hooks hooks, QObject *parent = nullptr);

    void toggle(bool on, std::function<void(Error)> done);
    // Moves the sync folder into parent, keeping its name.
    void move(const QString &parent, std::function<void(Error)> done);

    // What the user is told before anything stops: the places the sync
    // folder at root may never go into parent.
    static Error moveRefusal(const QString &root, const QString &parent, const QStringList &backupFolders);

private:
    Error reloadState(const QString &root);
    void moved(Error err, std::shared_ptr<HSync::syncdata> data, const QString &oldRoot, bool wasRunning,
        std::function<void(Error)> done);
    void resume(const QString &root, std::function<void(Error)> done);

    std::shared_ptr<HSync::Sync> m_sync;
    Hooks m_hooks;
};
