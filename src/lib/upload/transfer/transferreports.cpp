/*
 * Keeps one process-wide report handler behind a mutex and passes transfer records to it.
 */
#include "transfer/transferreports.h"

#include <QMutex>

namespace hupl {

namespace {

QMutex handlerMutex;
report_handler &handler()
{
    static report_handler current;
    return current;
}

} // namespace

void set_report_handler(report_handler value)
{
    QMutexLocker lock(&handlerMutex);
    handler() = std::move(value);
}

void hand_report(std::shared_ptr<uplr::report> report)
{
    report_handler current;
    {
        QMutexLocker lock(&handlerMutex);
        // Copied so that the call below runs unlocked and the handler may itself set another.
        current = handler();
    }
    if (current)
        current(std::move(report));
}

} // namespace hupl
