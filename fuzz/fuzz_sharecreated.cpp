#include "fuzzinput.h"
#include "sharecreatedreply.h"

#include <QXmlStreamReader>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    QXmlStreamReader reader(body);
    const Hftp::ShareCreatedReply reply = Hftp::readShareCreated(reader);
    FUZZ_CHECK(!reply.ok || !reader.hasError());
    return 0;
}
