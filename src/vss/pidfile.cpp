#include "pidfile.h"

#include "servicefolder.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString fileName = QStringLiteral("HarvoVSS.pid");

qint64 readPid(int fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
    return got > 0 ? QByteArray(text, int(got)).trimmed().toLongLong() : 0;
}

// The program name of a process ("self" for this one).
QByteArray programName(const QString &process)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(process));
    return file.open(QIODevice::ReadOnly) ? file.read(256).trimmed() : QByteArray();
}

} // namespace

PidFile::~PidFile()
{
    release();
}

QString PidFile::path()
{
    return ServiceFolder::path() + QLatin1Char('/') + fileName;
}

PidFile::Outcome PidFile::acquire(QString *problem)
{
    // An instance that is ending removes the file while it still holds the
    // lock: a lock taken on that removed file is no lock, try again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ServiceFolder::openFile(fileName, O_RDWR | O_CREAT, true);
        if (fd < 0) {
            *problem = ServiceFolder::problem(fileName, errno);
            return Refused;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const qint64 pid = readPid(fd);
            ::close(fd);
            if (error != EWOULDBLOCK) {
                *problem = ServiceFolder::problem(fileName, error);
                return Refused;
            }
            *problem = QStringLiteral("the service is already running (process %1)").arg(pid);
            return Running;
        }
        if (!ServiceFolder::stillNames(fileName, fd)) {
            ::close(fd);
            continue;
        }
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
            *problem = ServiceFolder::problem(fileName, errno);
            ::close(fd);
            return Refused;
        }
        m_fd = fd;
        return Acquired;
    }
    *problem = QStringLiteral("%1 keeps changing").arg(path());
    return Refused;
}

void PidFile::release()
{
    if (m_fd < 0)
        return;
    // Removed while still locked: the next instance never locks a stale file.
    ServiceFolder::remove(fileName);
    ::close(m_fd);
    m_fd = -1;
}

qint64 PidFile::runningPid()
{
    const int fd = ServiceFolder::openFile(fileName, O_RDONLY, false);
    if (fd < 0)
        return 0;
    const qint64 pid = readPid(fd);
    ::close(fd);
    if (pid <= 0 || pid == QCoreApplication::applicationPid())
        return 0;
    // A pid file left by a crash may name some other program by now. The
    // program's name and owner tell, not its binary: after an upgrade the
    // running one's binary is a deleted file.
    struct stat process = {};
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &process) != 0
        || process.st_uid != ::geteuid()
        || programName(QString::number(pid)) != programName(QStringLiteral("self")))
        return 0;
    return pid;
}
