/*
 * Answers each getter by asking the settings store at that moment and keeps no copy, so nothing
 * here can go stale. The store is not owned and has to outlive this object; its two signals are
 * passed on unchanged.
 */
#include "hcstatesettings.h"

#include "hcsettings.h"

HCStateSettings::HCStateSettings(HCSettings *settings, QObject *parent)
    : Harvo::StateSettings(parent)
    , m_settings(settings)
{
    connect(m_settings, &HCSettings::pausedChanged, this, &StateSettings::pausedChanged);
    connect(m_settings, &HCSettings::setupComplete, this, &StateSettings::setupComplete);
}

HCStateSettings::~HCStateSettings() = default;

bool HCStateSettings::isPaused() const
{
    return m_settings->isPaused();
}

bool HCStateSettings::isSetupCompleted() const
{
    return m_settings->isSetupCompleted();
}

QString HCStateSettings::userName() const
{
    return m_settings->uname();
}

bool HCStateSettings::notifyOnCompletedTransfer() const
{
    return m_settings->notifyOnCompletedTransfer();
}
