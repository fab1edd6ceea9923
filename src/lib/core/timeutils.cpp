/*
 * Reads the wall clock and the system locale, pauses a thread and words a duration. The functions
 * keep no state between calls.
 */
#include "timeutils.h"

#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

qint64 currentTimeSecs()
{
    return QDateTime::currentMSecsSinceEpoch() / 1000;
}

qint64 currentTimeMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 msSince(qint64 stampMs)
{
    // Negative when the stamp lies ahead of the clock, for instance after the clock was set back.
    return currentTimeMs() - stampMs;
}

int utcOffsetSeconds()
{
    // One reading: two separate clock readings could straddle a second.
    return QDateTime::currentDateTime().offsetFromUtc();
}

int firstDayOfWeek()
{
    const int day = int(QLocale::system().firstDayOfWeek());
    return day >= Qt::Monday && day <= Qt::Sunday ? day : Qt::Monday;
}

void sleepMs(int ms)
{
    if (ms <= 0)
        return;
    // Both objects are local, so no other thread can wake the wait and the timeout ends it. The
    // mutex must be locked before wait() is called.
    QMutex mutex;
    QWaitCondition never;
    QMutexLocker locker(&mutex);
    never.wait(&mutex, ulong(ms));
}

QString formatDuration(int seconds)
{
    const int days = seconds / 86400;
    const int hours = (seconds % 86400) / 3600;
    const int minutes = (seconds % 3600) / 60;
    // The remainder takes the sign of the dividend: -5 gives -5 and leaves at the next test.
    const int rest = seconds % 60;
    if (rest < 0)
        return QObject::tr("Any second now");

    QString out;
    if (days == 1)
        out += QObject::tr(" %1 day").arg(days);
    else if (days >= 2)
        out += QObject::tr(" %1 days").arg(days);
    if (hours == 1)
        out += QObject::tr(" %1 hour").arg(hours);
    else if (hours >= 2)
        out += QObject::tr(" %1 hours").arg(hours);
    if (minutes == 1)
        out += QObject::tr(" %1 min").arg(minutes);
    else if (minutes >= 2)
        out += QObject::tr(" %1 mins").arg(minutes);
    // Seconds are added even when zero, while larger units of zero are left out: 3600 gives " 1
    // hour 0 second".
    if (rest <= 1)
        out += QObject::tr(" %1 second").arg(rest);
    else
        out += QObject::tr(" %1 seconds").arg(rest);
    return out;
}
