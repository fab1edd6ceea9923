#pragma once

#include "harvoclient.h"

#include <memory>

class BackupManager;
class backupwrapper;

// The backup engine as the application starts and stops it: the main-thread
// facade of the coordinator, and the coordinator's hard-stop switch.
class BackupEngine : public HarvoClient::Engine
{
public:
    // coordinator: the object in the backup thread the facade talks to.
    BackupEngine(std::shared_ptr<backupwrapper> facade, BackupManager *coordinator);

    bool isRunning() const override;
    bool isStopping() const override;
    void start(std::function<void(Error)> done) override;
    void stop(std::function<void(Error)> done) override;
    void setHardStop(bool hard) override;
    void retryErrors() override;

    backupwrapper *facade() const { return m_facade.get(); }

private:
    std::shared_ptr<backupwrapper> m_facade;
    BackupManager *m_coordinator;
};
