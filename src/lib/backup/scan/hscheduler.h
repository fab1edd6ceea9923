#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QTime>

// Weekly backup periods: a start day and time of the week to an end day and
// time. Plain values, copied freely between threads.
namespace HScheduler {

struct HSchedulerTime
{
    int day = 1; // 1 Monday .. 7 Sunday, as QDate::dayOfWeek
    int hour = 0;
    int minute = 0;

    bool isValid() const;
    // Moved forward by the duration's hours and minutes, wrapping within the week.
    HSchedulerTime shifted(const QTime &duration) const;
    // The first local date and time at or after `from` that falls on this day,
    // hour and minute; a time earlier on from's own day is a week away. Invalid
    // for a time point that is not a valid day and time of the week.
    QDateTime nextOccurrence(const QDateTime &from) const;

    bool operator==(const HSchedulerTime &o) const
    {
        return day == o.day && hour == o.hour && minute == o.minute;
    }
    bool operator!=(const HSchedulerTime &o) const { return !(*this == o); }
};

struct HSchedulerPeriod
{
    HSchedulerTime start;
    HSchedulerTime end;
    int mountpoint = -1;

    bool operator==(const HSchedulerPeriod &o) const
    {
        return start == o.start && end == o.end && mountpoint == o.mountpoint;
    }
    bool operator!=(const HSchedulerPeriod &o) const { return !(*this == o); }
};

// Registers "HScheduler::HSchedulerPeriod" and "QList<HScheduler::HSchedulerPeriod>".
void registerMetaTypes();

} // namespace HScheduler

Q_DECLARE_METATYPE(HScheduler::HSchedulerPeriod)
Q_DECLARE_METATYPE(QList<HScheduler::HSchedulerPeriod>)
