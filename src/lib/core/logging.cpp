#include "logging.h"

#include "logbackend.h"
#include "logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSysInfo>

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/rollingfileappender.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// TTCC lines: date, thread, level, logger tag, message.
const char *const kLinePattern = "%d{yyyy-MM-dd HH:mm:ss.SSS} [%t] %-5p %c - %m%n";

const hlog::Logger &startupLog()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("Startup"));
    return logger;
}

QMutex &setupMutex()
{
    static QMutex mutex;
    return mutex;
}

void routeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    hlog::Level level = hlog::Level::Debug;
    switch (type) {
    case QtDebugMsg:
        level = hlog::Level::Debug;
        break;
    case QtInfoMsg:
        level = hlog::Level::Info;
        break;
    case QtWarningMsg:
        level = hlog::Level::Warn;
        break;
    case QtCriticalMsg:
        level = hlog::Level::Error;
        break;
    case QtFatalMsg:
        // Qt aborts after the handler returns; the appenders flush every line.
        level = hlog::Level::Fatal;
        break;
    }
    const char *category = context.category;
    const QString tag = (!category || std::strcmp(category, "default") == 0) ? QStringLiteral("Qt")
                                                                             : QString::fromUtf8(category);
    hlog::logger(tag).log(level, message);
}

// log4cxx throws when a write fails (ENOSPC from a full disk); through Qt's
// event loop that would end the program. This appender drops the line and
// counts it instead, and writes again with the next one.
class GuardedRollingFileAppender : public log4cxx::rolling::RollingFileAppender
{
protected:
    void subAppend(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &pool) override
    {
        try {
            errno = 0;
            RollingFileAppender::subAppend(event, pool);
        } catch (const std::exception &) {
            // errno still holds the failed write's: the throw does not touch it.
            const int failure = errno != 0 ? errno : EIO;
            hlog::backend::noteWriteFailure(failure, QString::fromStdString(getFile()));
            return;
        }
        hlog::backend::noteWriteSuccess();
    }
};

void detachAppenders(const log4cxx::LoggerPtr &root)
{
    // log4cxx 1.0 frees the rolling policy of a file appender with the wrong
    // size (a non-virtual destructor in its private data), so closed appenders
    // are kept rather than destroyed; there is one per set-up call.
    static auto *retired = new std::vector<log4cxx::AppenderPtr>;
    const log4cxx::AppenderList appenders = root->getAllAppenders();
    root->removeAllAppenders();
    for (const log4cxx::AppenderPtr &appender : appenders) {
        try {
            appender->close();
        } catch (const std::exception &) {
            // A last flush on a full disk: the line is lost either way.
        }
        retired->push_back(appender);
    }
}

// Runs before log4cxx's own statics are destroyed (registered after they were
// made), so that late Qt messages and stray lines never reach a dead appender.
void stopAtExit()
{
    qInstallMessageHandler(nullptr);
    const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    root->setLevel(log4cxx::Level::getOff());
    detachAppenders(root);
}

void routeQtMessages()
{
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit(stopAtExit);
    }
    qInstallMessageHandler(routeQtMessage);
}

log4cxx::LevelPtr rootLevel(int level)
{
    // A NULL root level means DEBUG.
    if (level == static_cast<int>(hlog::Level::Null))
        return log4cxx::Level::getDebug();
    return hlog::backend::toLog4cxx(static_cast<hlog::Level>(level));
}

int windowsVersion()
{
#ifdef Q_OS_WIN
    return QSysInfo::windowsVersion();
#else
    return 0;
#endif
}

void logEnvironment()
{
    const QString locale = QLocale::system().name();
    startupLog().info(QStringLiteral("Locale set to %1 - %2").arg(locale, locale.left(2)));
    startupLog().info(QStringLiteral("Running on %1").arg(QStringLiteral(QT_VERSION_STR)));
    startupLog().info(QStringLiteral("Current date & time %1").arg(QDateTime::currentDateTime().toString()));
    startupLog().info(QStringLiteral("Running on WindowsVersion(%1)").arg(windowsVersion()));
}

} // namespace

bool setup_logging(int maxBackupIndex, qint64 maxFileSize, const QString &path, int level, int appenders)
{
    QMutexLocker lock(&setupMutex());
    hlog::backend::ensureInitialised();

    const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    detachAppenders(root);
    hlog::backend::forgetWriteTrouble();
    root->setLevel(rootLevel(valid_log_level(level)));

    log4cxx::helpers::Pool pool;
    const auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR(kLinePattern));
    layout->activateOptions(pool);

    if (appenders & hlog::ConsoleAppender) {
        const auto console
            = std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr());
        console->setName(LOG4CXX_STR("console"));
        console->setEncoding(LOG4CXX_STR("UTF-8"));
        console->activateOptions(pool);
        root->addAppender(console);
        routeQtMessages();
    }

    if (appenders & hlog::RollingFileAppender) {
        const QString folder = path.section(QLatin1Char('/'), 0, -2);
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            return false;
        const QString absolute = QFileInfo(path).absoluteFilePath();
        // log4cxx only reports an unopenable file on its own error stream.
        QFile probe(absolute);
        if (!probe.open(QIODevice::Append))
            return false;
        probe.close();

        const auto file = std::make_shared<GuardedRollingFileAppender>();
        file->setName(LOG4CXX_STR("file"));
        file->setLayout(layout);
        file->setFile(absolute.toStdString());
        file->setAppend(true);
        file->setMaximumFileSize(static_cast<size_t>(qMax<qint64>(0, maxFileSize)));
        file->setMaxBackupIndex(qMax(0, maxBackupIndex));
        file->setImmediateFlush(true);
        file->setEncoding(LOG4CXX_STR("UTF-8"));
        file->activateOptions(pool);
        root->addAppender(file);
        routeQtMessages();
        startupLog().info(QStringLiteral("Logging to %1").arg(path));
    }

    // Without an appender the lines would only draw log4cxx's own complaint.
    if (!root->getAllAppenders().empty())
        logEnvironment();
    return true;
}

int valid_log_level(int level)
{
    switch (static_cast<hlog::Level>(level)) {
    case hlog::Level::Null:
    case hlog::Level::All:
    case hlog::Level::Trace:
    case hlog::Level::Debug:
    case hlog::Level::Warn:
    case hlog::Level::Error:
    case hlog::Level::Fatal:
    case hlog::Level::Off:
        return level;
    default:
        return static_cast<int>(hlog::Level::Info);
    }
}

int log_level_from_text(const QString &text)
{
    static const struct
    {
        const char *name;
        hlog::Level level;
    } names[] = {
        { "TRACE", hlog::Level::Trace },
        { "DEBUG", hlog::Level::Debug },
        { "INFO", hlog::Level::Info },
        { "WARN", hlog::Level::Warn },
        { "ERROR", hlog::Level::Error },
    };
    for (const auto &entry : names) {
        if (text.contains(QLatin1String(entry.name), Qt::CaseSensitive))
            return static_cast<int>(entry.level);
    }
    return static_cast<int>(hlog::Level::Trace);
}
