#pragma once

#include <QMetaType>
#include <QVariant>

namespace HFTP {

// What the crash-report task needs to know of a collected crash report. The
// crash reporter keeps its own full report in payload; the task only passes
// it on between the reporter and the upload window.
struct CrashUploadReport
{
    bool hasCrash = false;
    int cachedRecords = 0;
    QVariant payload;

    // Registers the type for queued signals between threads; harmless to repeat.
    static void registerMetaType();
};

} // namespace HFTP

Q_DECLARE_METATYPE(HFTP::CrashUploadReport)
