/*
 * Keeps one process-wide factory behind a mutex and makes crash reporters with it, or null when
 * none is installed.
 */
#include "crashreportsender.h"

#include <QMutex>

namespace HFTP {

namespace {

struct Factory
{
    QMutex mutex;
    CrashReportSenderFactory make;
};

Factory &factory()
{
    static Factory f;
    return f;
}

} // namespace

void set_crash_report_sender_factory(CrashReportSenderFactory make)
{
    QMutexLocker lock(&factory().mutex);
    factory().make = std::move(make);
}

std::unique_ptr<CrashReportSender> make_crash_report_sender(
    HNetworkAccessManager *access, const QString &user, const QString &dataFolder, const QString &userAgent)
{
    // Copied under the lock but called outside it, so a factory that installs another one cannot
    // deadlock.
    CrashReportSenderFactory make;
    {
        QMutexLocker lock(&factory().mutex);
        make = factory().make;
    }
    return make ? make(access, user, dataFolder, userAgent) : nullptr;
}

} // namespace HFTP
