#include "instancelock.h"

#include "diskwriteerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool processLives(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

InstanceLock::InstanceLock(const QString &path)
    : m_path(path)
    , m_lock(path)
{
    // Staleness is decided below, by the holder's lock, not by age.
    m_lock.setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;

InstanceLock::State InstanceLock::acquire()
{
    const QByteArray name = QFile::encodeName(m_path);
    // A few rounds: another process may take or drop the lock meanwhile.
    for (int round = 0; round < 5; ++round) {
        if (m_lock.tryLock(0))
            return m_state = Primary;
        if (m_lock.error() != QLockFile::LockFailedError) {
            // QLockFile keeps errno to itself: make the file once more to learn it.
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // Made, so writing it failed: a full disk, which is no other instance.
                const QByteArray probe = QByteArray::number(qint64(::getpid())) + '\n';
                const ssize_t written = ::write(fd, probe.constData(), size_t(probe.size()));
                const int failure = written < 0 ? errno : ENOSPC;
                ::close(fd);
                ::unlink(name.constData());
                if (written != ssize_t(probe.size()))
                    return refuse(failure);
                continue;
            }
            if (errno != EEXIST)
                return refuse(errno);
        }
        // A lock file is there. Its maker holds a lock on it while it lives.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            return refuse(errno);
        }
        bool held = false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int failure = errno;
            if (failure == EWOULDBLOCK) {
                held = true;
            } else {
                // No such locks on this file system: go by the holder's pid.
                qint64 pid = 0;
                QString host;
                QString application;
                held = !m_lock.getLockInfo(&pid, &host, &application) || processLives(pid);
            }
        }
        if (held) {
            ::close(fd);
            return m_state = Held;
        }
        // Left by a process that ended: remove it and make it anew.
        const int removed = ::unlink(name.constData()) == 0 ? 0 : errno;
        ::close(fd);
        if (removed != 0 && removed != ENOENT)
            return refuse(removed);
    }
    return m_state = Held;
}

InstanceLock::State InstanceLock::refuse(int errorNumber)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    const Error known = diskerror::fromErrno(errorNumber, folder);
    QString reason;
    if (known.code() != Error::NoError)
        reason = known.message();
    else if (errorNumber == ENOENT || errorNumber == ENOTDIR)
        reason = QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder));
    else
        reason = QStringLiteral("The folder %1 refuses it (errno %2: %3).")
                     .arg(QDir::toNativeSeparators(folder))
                     .arg(errorNumber)
                     .arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
    m_refusal = QStringLiteral("Cannot take the single-instance lock %1. %2")
                    .arg(QDir::toNativeSeparators(m_path), reason);
    return m_state = Refused;
}
