#pragma once

// With TZ unset, glibc checks /etc/localtime again (a stat) on every local
// time conversion that implies tzset(), which Qt's local-time code calls for
// each one: a cost per file for every file time and log stamp. TZ naming
// that same file gives the same local time, and glibc then reads it once.
namespace platform {

// Sets TZ to ":/etc/localtime" when TZ is unset and that file exists, and
// returns whether it did. Leaves a TZ already set alone. Call it at the very
// start of main, before any thread runs: it changes the environment.
// A change of the computer's time zone while the program runs is then seen
// at its next start.
bool pinLocalTimeZone();
// The same with another zone file in place of /etc/localtime (tests).
bool pinLocalTimeZone(const char *zoneFile);

} // namespace platform
