/*
 * Keeps one process-wide factory for upload views behind a mutex; without one, the result is null.
 */
#include "crashuploadview.h"

#include <QMutex>

namespace HFTP {

namespace {

struct Factory
{
    QMutex mutex;
    CrashUploadViewFactory make;
};

Factory &factory()
{
    static Factory f;
    return f;
}

} // namespace

void set_crash_upload_view_factory(CrashUploadViewFactory make)
{
    QMutexLocker lock(&factory().mutex);
    factory().make = std::move(make);
}

CrashUploadView *make_crash_upload_view(const CrashUploadReport &report, bool force)
{
    // The copy lets the factory run with the mutex free, even if it replaces itself.
    CrashUploadViewFactory make;
    {
        QMutexLocker lock(&factory().mutex);
        make = factory().make;
    }
    return make ? make(report, force) : nullptr;
}

} // namespace HFTP
