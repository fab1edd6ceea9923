#pragma once

#include <QObject>

// Tells when the desktop shell re-creates its task bar, so that the tray can
// put its icon back. Desktop sessions here keep their tray across restarts of
// the panel, so nothing emits TaskBarCreated by itself.
class HWindowsEventCatcher : public QObject
{
    Q_OBJECT
public:
    static HWindowsEventCatcher *instance();

signals:
    void TaskBarCreated();

private:
    HWindowsEventCatcher() = default;
};
