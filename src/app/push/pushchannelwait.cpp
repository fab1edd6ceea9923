/*
 * Bounds the wait for the channel with one single-shot timer and a state, where only a timeout
 * that still finds Waiting emits waitOver.
 */
#include "push/pushchannelwait.h"

#include <QtGlobal>

PushChannelWait::PushChannelWait(int waitMs, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(waitMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_state != Waiting)
            return;
        m_state = WithoutChannel;
        emit waitOver();
    });
}

int PushChannelWait::configuredWaitMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("HARVO_PUSH_WAIT_MS", &ok);
    // A setting of 200 gives 1000 and 90000 gives 60000; unset or not a number gives the default.
    return ok ? qBound(1000, ms, DefaultWaitMs) : DefaultWaitMs;
}

void PushChannelWait::begin()
{
    if (m_state == Live || m_state == Waiting)
        return;
    m_state = Waiting;
    m_timer.start();
}

void PushChannelWait::connected()
{
    m_timer.stop();
    m_state = Live;
}

bool PushChannelWait::lost()
{
    if (m_state == WithoutChannel)
        return false;
    // A loss during a wait leaves the timer running, so repeated losses cannot postpone its end.
    if (m_state != Waiting) {
        m_state = Waiting;
        m_timer.start();
    }
    return true;
}
