#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Host-name resolution. The system resolver is used unless a test installs
// its own, so that no test depends on the machine's DNS.
class HostLookup
{
public:
    virtual ~HostLookup();
    // The host's IPv4 addresses in dotted form, in the resolver's order;
    // empty when the name is empty or cannot be resolved. Any thread.
    virtual QStringList ipv4Addresses(const QString &host) const = 0;
};

// The process-wide resolver: getaddrinfo unless replaced.
const HostLookup &hostLookup();
// Installs a resolver (not owned; it must outlive its use); nullptr restores
// the system one.
void setHostLookup(const HostLookup *lookup);
// hostLookup().ipv4Addresses(host)
QStringList lookupIPv4(const QString &host);

} // namespace platform
