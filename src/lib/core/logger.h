#pragma once

#include <QString>

// The one logging interface of the code base. Each component takes a named
// logger by its short tag once and keeps the reference:
//     static const hlog::Logger &log = hlog::logger("HC");
//     log.debug(QStringLiteral("Starting %1").arg(name));
// Level numbers are those stored in the "loglevel" setting. Lines go nowhere
// until setup_logging (logging.h) has configured the process.
namespace hlog {

enum class Level : int {
    Null = 0,
    All = 32,
    Trace = 64,
    Debug = 96,
    Info = 128,
    Warn = 150,
    Error = 182,
    Fatal = 214,
    Off = 255,
};

class Logger
{
public:
    explicit Logger(const QString &tag);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    const QString &tag() const { return m_tag; }
    bool isEnabled(Level level) const;
    void log(Level level, const QString &message) const;

    void trace(const QString &message) const { log(Level::Trace, message); }
    void debug(const QString &message) const { log(Level::Debug, message); }
    void info(const QString &message) const { log(Level::Info, message); }
    void warn(const QString &message) const { log(Level::Warn, message); }
    void error(const QString &message) const { log(Level::Error, message); }
    void fatal(const QString &message) const { log(Level::Fatal, message); }

private:
    QString m_tag;
    struct Impl;
    Impl *m_impl;
};

// The process-wide logger of a tag; lives until exit, safe from any thread.
const Logger &logger(const QString &tag);

} // namespace hlog
