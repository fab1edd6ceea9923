#pragma once

#include <QObject>

// Code of a power event, as the power broadcasts number them.
using WPARAM = unsigned int;

// Turns the platform's power events into Qt signals in the thread that
// created the object (in practice the main thread).
class HWinPowerManager : public QObject
{
    Q_OBJECT
public:
    static HWinPowerManager *instance();

    // The debug name of a power event code.
    static QString eventName(WPARAM code);

signals:
    void resumed();
    void suspended();

public slots:
    void windows_suspended();
    void windows_resumed();
    void windows_other(WPARAM event_type);

private:
    HWinPowerManager();
};
