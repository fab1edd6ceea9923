/*
 * Builds a file record from arbitrary bytes and looks up the current revision on a copy, which
 * exercises copying as well.
 */
#include "fuzzinput.h"
#include "hftpfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const Hftp::File file(reader);
    const Hftp::File copy = file;
    (void)copy.currentRevision();
    return 0;
}
