#include "db/sharedfolder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const HSync::SharedFolder marker(bytes);
    if (!marker.isValid())
        return 0;
    // A marker that reads as a share is written back as the same share.
    const HSync::SharedFolder again(marker.toByteArray());
    if (!again.isValid() || again.shareId() != marker.shareId() || again.remotePath() != marker.remotePath()
        || again.localPath() != marker.localPath() || again.owner() != marker.owner()
        || again.members() != marker.members())
        std::abort();
    (void)marker.name();
    (void)marker.localPathAndName();
    return 0;
}
