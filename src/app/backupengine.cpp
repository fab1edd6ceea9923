#include "backupengine.h"

#include "coordinator/backupmanager.h"
#include "folders/backupwrapper.h"

BackupEngine::BackupEngine(std::shared_ptr<backupwrapper> facade, BackupManager *coordinator)
    : m_facade(std::move(facade))
    , m_coordinator(coordinator)
{
}

bool BackupEngine::isRunning() const
{
    return m_facade->isRunning();
}

bool BackupEngine::isStopping() const
{
    return m_facade->isStopping();
}

void BackupEngine::start(std::function<void(Error)> done)
{
    m_facade->start(std::move(done));
}

void BackupEngine::stop(std::function<void(Error)> done)
{
    m_facade->stop(std::move(done));
}

void BackupEngine::setHardStop(bool hard)
{
    // Written before the stop request is queued to the coordinator's thread,
    // which orders it before the coordinator reads it.
    if (m_coordinator)
        m_coordinator->setShutdown(hard);
}

void BackupEngine::retryErrors()
{
    m_facade->retry_errors();
}
