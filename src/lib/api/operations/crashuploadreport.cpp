/*
 * Registers the report's metatype once per process, through a static initializer that later calls
 * skip.
 */
#include "crashuploadreport.h"

namespace HFTP {

void CrashUploadReport::registerMetaType()
{
    static const bool registered = [] {
        qRegisterMetaType<HFTP::CrashUploadReport>("HFTP::CrashUploadReport");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace HFTP
