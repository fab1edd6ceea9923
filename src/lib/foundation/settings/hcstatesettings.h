#pragma once

#include "statesettings.h"

class HCSettings;

// The state hub's view of the settings store: the paused, set-up and
// notification values, the user name and the two signals the hub follows.
class HCStateSettings : public Harvo::StateSettings
{
    Q_OBJECT

public:
    explicit HCStateSettings(HCSettings *settings, QObject *parent = nullptr);
    ~HCStateSettings() override;

    bool isPaused() const override;
    bool isSetupCompleted() const override;
    QString userName() const override;
    bool notifyOnCompletedTransfer() const override;

private:
    HCSettings *m_settings;
};
