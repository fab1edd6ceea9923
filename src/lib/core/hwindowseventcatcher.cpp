/*
 * Creates the single catcher on first use, under a mutex, and keeps it from then on.
 */
#include "hwindowseventcatcher.h"

#include <QMutex>
#include <QMutexLocker>

HWindowsEventCatcher *HWindowsEventCatcher::instance()
{
    static QMutex mutex;
    static HWindowsEventCatcher *catcher = nullptr;
    QMutexLocker lock(&mutex);
    if (!catcher)
        catcher = new HWindowsEventCatcher;
    return catcher;
}
