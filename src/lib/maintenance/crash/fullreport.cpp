/*
 * Wraps a collected report whole in the QVariant payload of the sender interface's report and
 * unwraps it again, so it can pass through code that knows only the outer type.
 */
#include "fullreport.h"

namespace Crashreporter {

bool FullReport::hasCrash() const
{
    for (const CacheItem &item : items) {
        if (item.kind == CrashDump)
            return true;
    }
    return false;
}

HFTP::CrashUploadReport FullReport::toUploadReport() const
{
    HFTP::CrashUploadReport report;
    report.hasCrash = hasCrash();
    report.cachedRecords = items.size();
    report.payload = QVariant::fromValue(*this);
    return report;
}

FullReport FullReport::fromUploadReport(const HFTP::CrashUploadReport &report)
{
    return report.payload.canConvert<FullReport>() ? report.payload.value<FullReport>() : FullReport();
}

void FullReport::registerMetaType()
{
    // The function-local static runs its initialiser once, even when threads race, and later calls
    // skip the registration.
    static const bool registered = [] {
        qRegisterMetaType<Crashreporter::FullReport>("Crashreporter::FullReport");
        HFTP::CrashUploadReport::registerMetaType();
        Error::registerMetaType();
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace Crashreporter
