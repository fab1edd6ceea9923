#include "config/syncdata.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

// Whether path is root or lies below it, component by component.
bool inside(const QString &root, const QString &path)
{
    const QString trimmed = HSync::SyncPathMap::trimmedRoot(root);
    return path == trimmed
        || path.startsWith(trimmed.endsWith(QLatin1Char('/')) ? trimmed : trimmed + QLatin1Char('/'));
}

} // namespace

// The first line is a path asked for, the rest the state file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int newline = input.indexOf('\n');
    const QString asked = QString::fromUtf8(input.left(qMax(newline, 0)));
    const std::shared_ptr<HSync::syncdata> state = HSync::syncdata::fromJson(input.mid(newline + 1));
    if (!state)
        std::abort();
    const HSync::SyncPathMap map = state->pathMap();
    // No path leaves its root, whatever the state file and the path say.
    const QString local = map.localPathFor(asked);
    if (!local.isNull() && !inside(map.localRoot(), local))
        std::abort();
    const QString remote = map.remotePathFor(asked);
    if (!remote.isNull() && !inside(map.remoteRoot(), remote))
        std::abort();
    if (!local.isNull() && map.remotePathFor(local).isNull())
        std::abort();
    (void)HSync::syncdata::fromJson(state->toJson());
    return 0;
}
