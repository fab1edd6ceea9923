/*
 * Finds the server behind a network path and resolves it to an address. A local path gets a
 * constant without any lookup. Otherwise the host comes from the path itself or from the source of
 * its mount, and an empty host or a lookup without results gives an empty address.
 */
#include "filesystem.h"

#include "constants.h"
#include "hostlookup.h"
#include "logger.h"
#include "mounts.h"

#include <QRegularExpression>

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FS"));

// The server named by a network mount's source: "//host/share" (cifs),
// "host:/export" (nfs), "user@host:/path" (sshfs), "[v6]:/export".
QString serverOfSource(const QString &source)
{
    if (source.startsWith(QLatin1String("//")))
        return source.mid(2).section(QLatin1Char('/'), 0, 0);
    // Skips a user name, then takes a bracketed address or a host up to the colon. A device such
    // as "/dev/sda1" starts with a slash, so it does not match and names no server.
    static const QRegularExpression hostColon(QStringLiteral("^(?:[^@/]*@)?(\\[[^\\]]+\\]|[^:/\\[]+):"));
    const QRegularExpressionMatch match = hostColon.match(source);
    if (!match.hasMatch())
        return {};
    QString host = match.captured(1);
    // The brackets only set the address apart from the colon after it: "[fe80::1]" becomes
    // "fe80::1".
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    return host;
}

} // namespace

namespace FileSystem {

const Network::IPAddress GetIpForPath(const QString &path)
{
    if (!pathExists(path)) {
        log.debug(QStringLiteral(
            "const class Network::IPAddress __cdecl FileSystem::GetIpForPath(class QString) not exists"));
        return {};
    }
    if (mountpointTypeForPath(path) == MountpointLocal)
        return Network::IPAddress(localHostAddress);

    QString host;
    if (path.startsWith(QLatin1String("//")))
        host = path.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(0);
    else if (!path.startsWith(QLatin1String("\\\\")))
        host = serverOfSource(platform::mountForPath(path).source);
    if (host.isEmpty())
        return {};

    // The resolver's last answer, as the backup-folder records always kept it.
    const QStringList addresses = platform::lookupIPv4(host);
    return addresses.isEmpty() ? Network::IPAddress() : Network::IPAddress(addresses.last());
}

} // namespace FileSystem
