#include "localtimezone.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace platform {

bool pinLocalTimeZone()
{
    return pinLocalTimeZone("/etc/localtime");
}

bool pinLocalTimeZone(const char *zoneFile)
{
    // Without the file glibc falls back to UTC, as it does with TZ unset.
    if (std::getenv("TZ") || ::access(zoneFile, R_OK) != 0)
        return false;
    // The leading colon makes glibc read the file rather than parse the
    // name as a rule; Qt takes ":/etc/localtime" for the system zone too.
    const std::string value = std::string(":") + zoneFile;
    if (::setenv("TZ", value.c_str(), 0) != 0)
        return false;
    ::tzset();
    return true;
}

} // namespace platform
