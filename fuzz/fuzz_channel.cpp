/*
 * Reads arbitrary bytes as a channel record and checks that readChannel leaves the reader at its
 * end, even on malformed input.
 */
#include "channel.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const Hftp::Channel channel = Hftp::readChannel(reader);
    (void)channel.update_info_text();
    FUZZ_CHECK(reader.atEnd());
    return 0;
}
