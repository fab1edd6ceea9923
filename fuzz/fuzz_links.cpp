/*
 * Feeds the same arbitrary bytes to both link result readers, each starting from a fresh object;
 * only a crash counts as a failure.
 */
#include "fuzzinput.h"
#include "linksbycustomergroupresult.h"
#include "linksbyusernameresult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::LinksByUsernameResult byUser;
    byUser.read(body);
    Hftp::LinksByCustomerGroupResult byBrand;
    byBrand.read(body);
    return 0;
}
