#pragma once

#include "harvoclient.h"

#include <functional>
#include <memory>
#include <vector>

// The backup engine and sync, started and stopped as a pair. Main thread only.
//
// start: a backup engine that does not run is started, one still stopping
//   once its stop is done; sync is always asked (it knows whether it has
//   anything to start). after runs once both halves have answered; a half
//   that never answers holds it for ever.
// stop: each half that runs is stopped; after runs once both have stopped,
//   at once when neither runs.
// A missing half (none in this build) counts as started and as stopped.
class EnginePair
{
public:
    using Engine = HarvoClient::Engine;

    void setBackup(std::shared_ptr<Engine> backup) { m_backup = std::move(backup); }
    void setSync(std::shared_ptr<Engine> sync) { m_sync = std::move(sync); }
    Engine *backup() const { return m_backup.get(); }

    void start(std::function<void()> after);
    void stop(std::function<void()> after);

private:
    std::shared_ptr<Engine> m_backup;
    std::shared_ptr<Engine> m_sync;
    // Starts asked for while the backup engine was stopping.
    std::vector<std::function<void()>> m_restartQueue;
};
