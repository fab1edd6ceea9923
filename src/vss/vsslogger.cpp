/*
 * Appends timestamped, labelled lines to the service's log file. The static log call takes the
 * mutex, builds the one Logger on first use and hands the line to write, which checks the state of
 * the open file, reopens or empties it as needed, and then appends. The descriptor has no lock of
 * its own, so open and write rely on the caller holding that mutex.
 */
#include "vsslogger.h"

#include "servicefolder.h"
#include "vss/vssprotocol.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

QMutex logMutex;
// Created by the first log call under logMutex and kept, so the descriptor stays open between
// lines.
Logger *instance = nullptr;

} // namespace

QString Logger::folder()
{
    return ServiceFolder::path();
}

QString Logger::filePath()
{
    return HVss::protocol::serviceLogPath();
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
    if (!open())
        qDebug() << "Could not open logfile" << filePath();
}

Logger::~Logger()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Logger::open()
{
    // Reached with a live descriptor when write reopens a deleted log; closing it first avoids
    // leaking one per reopening.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ServiceFolder::openFile(QFileInfo(filePath()).fileName(), O_WRONLY | O_APPEND | O_CREAT, true);
    return m_fd >= 0;
}

void Logger::write(int component, const QString &message)
{
    // Zeroed, so if fstat fails the file counts as empty and the line is still tried.
    struct stat st = {};
    // Deleted under us: later lines would go to a file nobody can read.
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink == 0 && open())
        ::fstat(m_fd, &st);
    if (m_fd < 0) {
        std::fputs("Cannot open logfile", stderr);
        return;
    }
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::TextDate) + QStringLiteral(" : ")
        + componentLabel(component) + message + QLatin1Char('\n'))
                                .toUtf8();
    // The new line counts too: at 4,999,990 bytes a 20-byte line would reach 5,000,010, so the
    // file is emptied first. O_APPEND then puts the line at the new end.
    if (st.st_size + line.size() > maxSize)
        (void)::ftruncate(m_fd, 0);
    // One write per line (O_APPEND): lines of two threads never mix.
    for (qsizetype done = 0; done < line.size();) {
        const ssize_t put = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        // After a short write the loop goes on from the first byte not yet written.
        done += put;
    }
}

void Logger::log(int component, const QString &message)
{
    QMutexLocker lock(&logMutex);
    if (!instance)
        instance = new Logger;
    instance->write(component, message);
}
