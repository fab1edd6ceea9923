/*
 * Does arithmetic on weekly times, wrapping from Sunday to Monday, and turns one into its next
 * local date. Shifting works on the plain fields alone; only the search for a date meets the
 * calendar and its clock changes.
 */
#include "hscheduler.h"

namespace HScheduler {

namespace {

// A time skipped by a change to summer time opens the window as many
// minutes after midnight as planned, at 03:30 for 02:30.
QDateTime localAt(const QDate &date, int hour, int minute)
{
    const QDateTime result(date, QTime(hour, minute), Qt::LocalTime);
    if (result.isValid())
        return result;
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).addSecs(hour * 3600 + minute * 60);
}

} // namespace

bool HSchedulerTime::isValid() const
{
    return day >= 1 && day <= 7 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// A QTime stays below 24 hours, so at most one day is carried. Sunday 23:30 shifted by 1:45 gives
// minute 75, so 15, hour 25, so 1, and day 8, so 1: Monday 01:15.
HSchedulerTime HSchedulerTime::shifted(const QTime &duration) const
{
    HSchedulerTime result = *this;
    int carry = 0;
    result.minute = minute + duration.minute();
    if (result.minute >= 60) {
        result.minute -= 60;
        carry = 1;
    }
    result.hour = hour + duration.hour() + carry;
    carry = 0;
    if (result.hour >= 24) {
        result.hour -= 24;
        carry = 1;
    }
    result.day = day + carry;
    if (result.day >= 8)
        result.day %= 7;
    return result;
}

QDateTime HSchedulerTime::nextOccurrence(const QDateTime &from) const
{
    if (!isValid() || !from.isValid())
        return QDateTime();
    const QDateTime local = from.toLocalTime();
    QDate date = local.date();
    // Adding 7 keeps the remainder from going negative: Wednesday (3) sought from a Friday (5) is
    // 5 days ahead.
    date = date.addDays((day - date.dayOfWeek() + 7) % 7);
    QDateTime result = localAt(date, hour, minute);
    if (result < local)
        result = localAt(date.addDays(7), hour, minute);
    return result;
}

void registerMetaTypes()
{
    qRegisterMetaType<HSchedulerPeriod>("HScheduler::HSchedulerPeriod");
    qRegisterMetaType<QList<HSchedulerPeriod>>("QList<HScheduler::HSchedulerPeriod>");
}

} // namespace HScheduler
