/*
 * Reads arbitrary bytes as an error reply and checks that the reason client-xml-parse-error comes
 * with code 0.
 */
#include "errorreply.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const ErrorReply reply = ErrorReply::read(body);
    FUZZ_CHECK(reply.reason != QLatin1String("client-xml-parse-error") || reply.code == 0);
    return 0;
}
