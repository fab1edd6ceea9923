#pragma once

#include "cacheitem.h"
#include "crashuploadreport.h"
#include "error.h"
#include "sessiondata.h"

#include <QList>
#include <QMetaType>

namespace Crashreporter {

// A collected crash report, passed by value between the crash report task,
// the dialog and the reporter.
struct FullReport
{
    Error error;
    QList<CacheItem> items;
    SessionData session;
    bool deleteAfterUpload = false;

    bool hasCrash() const;
    // The task's view of the report, carrying this one.
    HFTP::CrashUploadReport toUploadReport() const;
    // The report a task's view carries; an empty one when it carries none.
    static FullReport fromUploadReport(const HFTP::CrashUploadReport &report);

    // Registers "Crashreporter::FullReport"; harmless to repeat.
    static void registerMetaType();
};

} // namespace Crashreporter

Q_DECLARE_METATYPE(Crashreporter::FullReport)
