#pragma once

#include "error.h"

#include <QString>

#include <functional>

// Spaces out the attempts to open a database that keeps failing (a
// read-only or full data folder), which the work step would otherwise make
// four times a second: the first retry comes after firstDelayMs, each
// further one after twice the previous delay, at most maxDelayMs apart. The
// first failure after a success (or the start) is the one to tell the user of.
//
//   due --failed--> waiting (delay doubles, capped) --delay passed--> due
//   due --succeeded--> due (delay back to the first)
class OpenBackoff
{
public:
    // Milliseconds of a clock that does not jump.
    using Clock = std::function<qint64()>;

    static constexpr qint64 FirstDelayMs = 1000;
    static constexpr qint64 MaxDelayMs = 60000;

    explicit OpenBackoff(
        qint64 firstDelayMs = FirstDelayMs, qint64 maxDelayMs = MaxDelayMs, Clock clock = {});

    bool due() const;
    // Records a failed attempt; true when it is the first of its spell.
    bool failed();
    void succeeded();

    // The wait before the next attempt, 0 while none failed.
    qint64 delay() const { return m_delay; }

    // What to tell the user of an open of a database in folder that failed
    // with openError: the disk's refusal when a probe write in the folder is
    // refused (decided by its errno), else the open's own error.
    static Error describe(const QString &folder, const Error &openError);

private:
    qint64 now() const;

    qint64 m_firstDelay;
    qint64 m_maxDelay;
    Clock m_clock;
    qint64 m_delay = 0;
    qint64 m_next = 0;
};
