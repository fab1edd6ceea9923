#pragma once

#include "logger.h"
#include "logging.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

// Sends the process's log into a file of its own while it lives, so a test
// can ask which lines a step wrote; logging is off again afterwards.
class LogCapture
{
public:
    LogCapture() { setup_logging(1, 10485760, path(), int(hlog::Level::Trace), hlog::RollingFileAppender); }
    ~LogCapture() { setup_logging(1, 10485760, QString(), int(hlog::Level::Off), 0); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Lines so far of the level ("WARN", "ERROR", ...) and tag whose message matches.
    int count(const QString &level, const QString &tag, const QRegularExpression &message) const
    {
        static const QRegularExpression line(QStringLiteral(R"(^\S+ \S+ \[[^\]]+\] (\S+)\s+(\S+) - (.*)$)"));
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        int found = 0;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString &text : lines) {
            const QRegularExpressionMatch m = line.match(text);
            if (m.hasMatch() && m.captured(1) == level && m.captured(2) == tag
                && message.match(m.captured(3)).hasMatch())
                ++found;
        }
        return found;
    }

private:
    QString path() const { return m_dir.filePath(QStringLiteral("test.log")); }

    QTemporaryDir m_dir;
};
