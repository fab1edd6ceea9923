/*
 * Keeps the process-wide record of log lines that could not be written and maps the program's
 * level numbers to log4cxx levels. The appender side only sets atomic flags and counters, with a
 * short lock for the path. reportWriteTrouble later turns those flags into a handler call or a
 * warning line, outside log4cxx's locks. Exchanging a flag decides which thread acts on it, so
 * each raised flag is delivered once.
 */
#include "logbackend.h"

#include "logging.h"

#include <QMutex>

#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggerrepository.h>

#include <atomic>

namespace hlog::backend {

namespace {

// A spell of failures starts with the first failed write after a good one
// (or the start) and ends with the next good write.
struct WriteTrouble
{
    std::atomic<bool> failing { false };
    std::atomic<bool> failureToReport { false };
    std::atomic<bool> recoveryToReport { false };
    std::atomic<int> errorNumber { 0 };
    // Counts failed file writes for the next recovery line, while dropped also includes
    // noteLostLine and is never reset.
    std::atomic<quint64> dropped { 0 };
    std::atomic<quint64> droppedInSpell { 0 };
    QMutex mutex; // path and handler
    QString path;
    WriteFailureHandler handler;
};

WriteTrouble &trouble()
{
    // Never destroyed: lines may still be logged while statics are torn down.
    static auto *state = new WriteTrouble;
    return *state;
}

} // namespace

void noteWriteFailure(int errorNumber, const QString &path)
{
    WriteTrouble &t = trouble();
    t.dropped.fetch_add(1, std::memory_order_relaxed);
    t.droppedInSpell.fetch_add(1, std::memory_order_relaxed);
    // Later failures of the same spell are only counted; path and errno stay those of the first.
    if (t.failing.exchange(true))
        return;
    {
        QMutexLocker lock(&t.mutex);
        t.path = path;
    }
    t.errorNumber = errorNumber;
    t.recoveryToReport = false;
    // Raised last, so that a thread seeing the flag finds the path and error number already
    // stored.
    t.failureToReport = true;
}

void noteWriteSuccess()
{
    WriteTrouble &t = trouble();
    // The plain load spares the usual good write an atomic exchange; the exchange lets one thread
    // alone announce the recovery.
    if (t.failing.load(std::memory_order_relaxed) && t.failing.exchange(false))
        t.recoveryToReport = true;
}

void forgetWriteTrouble()
{
    WriteTrouble &t = trouble();
    t.failing = false;
    t.failureToReport = false;
    t.recoveryToReport = false;
    t.droppedInSpell = 0;
}

void noteLostLine()
{
    trouble().dropped.fetch_add(1, std::memory_order_relaxed);
}

void reportWriteTrouble()
{
    WriteTrouble &t = trouble();
    // This runs after every logged line, so the common case ends after two relaxed loads.
    if (!t.failureToReport.load(std::memory_order_relaxed)
        && !t.recoveryToReport.load(std::memory_order_relaxed))
        return;
    if (t.failureToReport.load()) {
        WriteFailureHandler handler;
        QString path;
        {
            QMutexLocker lock(&t.mutex);
            // Copied so that the handler runs unlocked; it may log or set another handler, which
            // would otherwise deadlock on this mutex.
            handler = t.handler;
            path = t.path;
        }
        // Without a handler the failure waits for one.
        if (handler && t.failureToReport.exchange(false))
            handler(t.errorNumber.load(), path);
    }
    if (t.recoveryToReport.exchange(false)) {
        QString path;
        {
            QMutexLocker lock(&t.mutex);
            path = t.path;
        }
        const quint64 lost = t.droppedInSpell.exchange(0);
        // Logging here re-enters reportWriteTrouble; the flag is already lowered, so the nested
        // call does not repeat this line.
        logger(QStringLiteral("Startup"))
            .warn(QStringLiteral("%1 log lines could not be written to %2").arg(lost).arg(path));
    }
}

log4cxx::LevelPtr toLog4cxx(Level level)
{
    // Each bound includes its own level: 150 gives Warn, 151 gives Error, and 215 or more gives
    // Off.
    const int value = static_cast<int>(level);
    if (value <= static_cast<int>(Level::All))
        return log4cxx::Level::getAll();
    if (value <= static_cast<int>(Level::Trace))
        return log4cxx::Level::getTrace();
    if (value <= static_cast<int>(Level::Debug))
        return log4cxx::Level::getDebug();
    if (value <= static_cast<int>(Level::Info))
        return log4cxx::Level::getInfo();
    if (value <= static_cast<int>(Level::Warn))
        return log4cxx::Level::getWarn();
    if (value <= static_cast<int>(Level::Error))
        return log4cxx::Level::getError();
    if (value <= static_cast<int>(Level::Fatal))
        return log4cxx::Level::getFatal();
    return log4cxx::Level::getOff();
}

void ensureInitialised()
{
    // The repository runs the configurator once, under its own lock.
    const log4cxx::spi::LoggerRepositoryPtr repository = log4cxx::LogManager::getLoggerRepository();
    repository->ensureIsConfigured(
        [repository] { repository->getRootLogger()->setLevel(log4cxx::Level::getOff()); });
}

} // namespace hlog::backend

namespace hlog {

void setWriteFailureHandler(WriteFailureHandler handler)
{
    backend::WriteTrouble &t = backend::trouble();
    QString path;
    {
        QMutexLocker lock(&t.mutex);
        t.handler = handler;
        path = t.path;
    }
    // A failure that came before any handler was set is delivered here, in the caller's thread.
    if (handler && t.failureToReport.exchange(false))
        handler(t.errorNumber.load(), path);
}

quint64 droppedLines()
{
    return backend::trouble().dropped.load();
}

} // namespace hlog
