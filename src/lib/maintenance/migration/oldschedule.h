#pragma once

#include "error.h"

#include <QStringList>
#include <QTime>

namespace Old {

// The older client's backup window, schedule.xml in its data folder.
struct Schedule
{
    // Takes every "days", "start" and "maxduration" element wherever it
    // stands (a later one wins). DoesNotExist or NotOpen when the file is
    // missing or unreadable; malformed XML stops the scan and keeps what was read.
    Error parse(const QString &path);
    QString describe() const;

    QString daysText;
    QStringList days;
    QTime start;
    QTime maxDuration;
};

} // namespace Old
