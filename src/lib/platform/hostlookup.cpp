/*
 * Resolves host names to dotted IPv4 addresses through a replaceable, process-wide resolver.
 * lookupIPv4() asks hostLookup(), which gives the installed resolver or, while that pointer is
 * null, the getaddrinfo one. The pointer is atomic, so threads can read it while another sets it.
 */
#include "hostlookup.h"

#include <QUrl>

#include <atomic>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

// getaddrinfo is thread-safe, unlike gethostbyname with its static result.
class SystemHostLookup : public HostLookup
{
public:
    QStringList ipv4Addresses(const QString &host) const override
    {
        QStringList out;
        // A zero character would cut the C string short and look up a different name.
        if (host.isEmpty() || host.contains(QChar(0)))
            return out;
        // Non-ASCII names travel in their IDNA form, as DNS expects.
        QByteArray name = QUrl::toAce(host);
        if (name.isEmpty())
            name = host.toUtf8();

        addrinfo hints {};
        hints.ai_family = AF_INET;
        // One socket type is asked for, as getaddrinfo otherwise repeats an address for each type
        // it knows.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *result = nullptr;
        if (::getaddrinfo(name.constData(), nullptr, &hints, &result) != 0 || !result)
            return out;
        for (const addrinfo *entry = result; entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || !entry->ai_addr)
                continue;
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
                const QString dotted = QString::fromLatin1(text);
                if (!out.contains(dotted))
                    out.append(dotted);
            }
        }
        ::freeaddrinfo(result);
        return out;
    }
};

const SystemHostLookup systemLookup;
std::atomic<const HostLookup *> installed { nullptr };

} // namespace

HostLookup::~HostLookup() = default;

const HostLookup &hostLookup()
{
    // Loaded once, so the test and the use see the same pointer.
    const HostLookup *lookup = installed.load();
    return lookup ? *lookup : systemLookup;
}

void setHostLookup(const HostLookup *lookup)
{
    installed.store(lookup);
}

QStringList lookupIPv4(const QString &host)
{
    return hostLookup().ipv4Addresses(host);
}

} // namespace platform
