#include "fuzzinput.h"
#include "hftpdevice.h"

#include <QXmlStreamReader>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    QXmlStreamReader reader(body);
    const Hftp::Device device(reader);
    (void)device;
    return 0;
}
