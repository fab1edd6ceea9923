#include "start/startgate.h"

StartGate::StartGate(std::function<void()> open)
    : m_open(std::move(open))
{
}

bool StartGate::takeUpdateAnswer()
{
    if (m_updateAnswered)
        return false;
    m_updateAnswered = true;
    return true;
}

void StartGate::passUpdate()
{
    m_updatePassed = true;
    if (m_tokenLoaded)
        m_open();
}

void StartGate::passSetUp()
{
    m_tokenOk = true;
    passUpdate();
}

void StartGate::tokenLoaded(bool ok)
{
    m_tokenLoaded = true;
    m_tokenOk = ok;
    if (m_updatePassed)
        m_open();
}
