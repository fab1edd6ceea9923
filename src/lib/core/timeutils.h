#pragma once

#include <QString>

// Clock readings and duration texts. Times are UTC since 1970-01-01.

qint64 currentTimeSecs();
qint64 currentTimeMs();
// currentTimeMs() minus the stamp.
qint64 msSince(qint64 stampMs);
// The local time's offset from UTC in seconds, positive east of Greenwich.
int utcOffsetSeconds();
// The user's first day of the week, 1 (Monday) to 7 (Sunday); 1 when unknown.
int firstDayOfWeek();
// Blocks the calling thread; returns at once for 0 or less.
void sleepMs(int ms);
// " 1 hour 2 mins 5 seconds"; "Any second now" for a negative remainder.
QString formatDuration(int seconds);
