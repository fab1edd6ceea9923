/*
 * Builds a mountpoint record from arbitrary bytes; nothing is compared, so only a crash counts as
 * a failure.
 */
#include "fuzzinput.h"
#include "hftpmountpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const Hftp::Mountpoint mountpoint(reader);
    (void)mountpoint;
    return 0;
}
