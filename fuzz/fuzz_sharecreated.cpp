/*
 * Reads arbitrary bytes as a share creation reply and checks that it is ok only if the XML reader
 * met no error.
 */
#include "fuzzinput.h"
#include "sharecreatedreply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const Hftp::ShareCreatedReply reply = Hftp::readShareCreated(reader);
    FUZZ_CHECK(!reply.ok || !reader.hasError());
    return 0;
}
