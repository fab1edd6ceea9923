/*
 * Appends time-stamped lines to one log file through a single instance that the first call of
 * log() creates. The constructor prepares the folder, opens the file and empties it when it has
 * grown too large; write() then formats, writes and flushes. If the file can't be opened, the
 * instance stays without one and each message is replaced by a notice on stderr.
 */
#include "logger.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The main program clears the log beyond this size; here the service does.
constexpr off_t maxLogSize = 5000000;

std::mutex logMutex;
Logger *instance = nullptr;

} // namespace

QString Logger::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/HarvoVSS");
}

QString Logger::filePath()
{
    return folder() + QStringLiteral("/VssRequester.log");
}

QString Logger::componentLabel(int component)
{
    switch (component) {
    case Request:
        return QStringLiteral("Request : ");
    case Controller:
        return QStringLiteral("Controller : ");
    case Server:
        return QStringLiteral("Server : ");
    case Core:
        return QStringLiteral("Core : ");
    case Vss:
        return QStringLiteral("Vss : ");
    default:
        return QStringLiteral("Unregistered component : ");
    }
}

Logger::Logger()
{
    const QString dir = folder();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // Never through a link: a planted one would turn the log into a write
    // of somebody else's file.
    const int fd = ::open(QFile::encodeName(filePath()).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st = {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The size is looked at only here, once per process: a log of 5000001 bytes is emptied at the
    // next start, one of exactly 5000000 is kept.
    if (regular && st.st_size > maxLogSize)
        (void)::ftruncate(fd, 0);
    // On success m_file owns the descriptor and closes it.
    if (regular && m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        return;
    if (fd >= 0)
        ::close(fd);
    qDebug() << "Could not open logfile" << filePath();
}

void Logger::write(int component, const QString &message)
{
    if (!m_file.isOpen()) {
        std::fputs("Cannot open logfile", stderr);
        return;
    }
    const QString line = QDateTime::currentDateTime().toString(Qt::TextDate) + QStringLiteral(" : ")
        + componentLabel(component) + message + QLatin1Char('\n');
    m_file.write(line.toUtf8());
    // Flushed for each line, so a later crash doesn't lose lines still sitting in QFile's buffer.
    m_file.flush();
}

void Logger::log(int component, const QString &message)
{
    std::lock_guard<std::mutex> lock(logMutex);
    // Tested under the lock, so two threads logging first can't both open and truncate the file.
    if (!instance)
        instance = new Logger;
    instance->write(component, message);
}
