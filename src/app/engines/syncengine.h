#pragma once

#include "harvoclient.h"

#include <QObject>

#include <functional>
#include <memory>

namespace HSync {
class Sync;
}

// Sync as the application starts and stops it: the front end, started in
// the sync folder the settings name once that folder is there and is this
// account's. A start answers only when sync runs, or when there is nothing
// to start (no front end, sync not enabled, a folder refused). Main thread only.
//
// start --folder missing--> looked for again later (a stop in between ends the wait)
//       --folder refused or not set up--> answered, nothing started
//       --ok--> front end started --> answered
class SyncEngine : public QObject, public HarvoClient::Engine
{
    Q_OBJECT
public:
    struct Hooks
    {
        // Tells the backup engine where the sync folder is.
        std::function<void(const QString &)> setBackupSyncRoot;
        // A wait for a missing sync folder goes on only while backup runs (or there is none).
        std::function<bool()> backupRunning;
    };

    explicit SyncEngine(Hooks hooks);

    // The front end, once it is made.
    void setFrontEnd(std::shared_ptr<HSync::Sync> sync) { m_sync = std::move(sync); }

    bool isRunning() const override;
    bool isStopping() const override { return false; }
    void start(std::function<void(Error)> done) override;
    void stop(std::function<void(Error)> done) override;

private:
    void startSync(std::function<void()> done);

    std::shared_ptr<HSync::Sync> m_sync;
    Hooks m_hooks;
    // Each stop ends the waits for a missing sync folder begun before it.
    int m_stops = 0;
};
