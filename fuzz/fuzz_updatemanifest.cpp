/*
 * Checks that no address resolved from an update manifest leads away from the chosen update host.
 * The same bytes are used twice: parsed as a manifest with four entries, and as one bare path,
 * which reaches the resolver without having to be valid XML.
 */
#include "channel.h"
#include "fuzzinput.h"
#include "updateurl.h"

#include <QStringList>
#include <QUrl>

namespace {

// Whether an address taken from the manifest keeps the update host.
bool keepsTheHost(const QString &base, const QString &resolved)
{
    // port() gives -1 when a URL names no port, so an added ":443" counts as a change even for
    // https.
    const QUrl b(base);
    const QUrl u(resolved, QUrl::StrictMode);
    if (!u.isValid() || u.scheme() != b.scheme() || u.host() != b.host() || u.port() != b.port()
        || !u.userInfo().isEmpty() || !u.path().startsWith(b.path()))
        return false;
    // Decoding comes before the split, so a segment written as %2e%2e is still recognised as "..".
    const QStringList segments = u.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    return !segments.contains(QStringLiteral("..")) && !segments.contains(QStringLiteral("."));
}

} // namespace

// The first byte picks the update host, the rest is the manifest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no host to pick, and size - 1 would wrap around.
    if (size == 0)
        return 0;
    static const char *const bases[] = { "https://update.example.com", "https://update.example.com:8443",
        "http://127.0.0.1:8080", "https://[::1]", "https://update.example.com/dl" };
    // A first byte of 7 gives 7 % 5 = 2, the plain http address. The divisor must match the number
    // of bases.
    const QString base = QString::fromLatin1(bases[data[0] % 5]);
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const Hftp::Channel channel = Hftp::readChannel(reader);
    for (const Hftp::ChannelEntry *entry :
        { &channel.pcBin, &channel.pcScript, &channel.macBin, &channel.macScript }) {
        const QString resolved = Hftp::resolveEntryUrl(base, entry->url);
        FUZZ_CHECK(resolved.isEmpty() || keepsTheHost(base, resolved));
    }
    // The path alone, without the manifest around it.
    const QString path = QString::fromUtf8(body);
    const QString resolved = Hftp::resolveEntryUrl(base, path);
    FUZZ_CHECK(resolved.isEmpty() || keepsTheHost(base, resolved));
    return 0;
}
