/*
 * Builds a device record from arbitrary bytes; no property is checked, so only a crash counts as a
 * failure.
 */
#include "fuzzinput.h"
#include "hftpdevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const Hftp::Device device(reader);
    (void)device;
    return 0;
}
