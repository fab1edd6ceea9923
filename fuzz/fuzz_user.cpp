#include "fuzzinput.h"
#include "hftpuser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    const Hftp::User user(reader);
    (void)user.deviceNamesText();
    (void)user.hasDevice(QStringLiteral("PC"), Qt::CaseInsensitive);
    // A lock error is only ever one of the lock codes.
    FUZZ_CHECK(user.lockError.code() == Error::NoError || user.lockError.isLock()
        || user.lockError.code() == Error::Locked);
    return 0;
}
