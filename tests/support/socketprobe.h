/*
 * Finds the process's own sockets by walking /proc/self/fd, which needs Linux, and reads the
 * option from the IPv4 ones whose peer port matches.
 */
#pragma once

#include <QDir>
#include <QList>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace testsockets {

// TCP_NODELAY of every socket of this process connected to the port.
inline QList<int> noDelayOfConnectionsTo(quint16 port)
{
    QList<int> flags;
    // Socket entries are links to no real path, which QDir lists only with System.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port) != port)
            continue;
        // Stays -1 if getsockopt fails, distinct from 0 for off.
        int noDelay = -1;
        length = sizeof noDelay;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
        flags << noDelay;
    }
    return flags;
}

} // namespace testsockets
