/*
 * Gives the otherwise abstract, header-only throttle interface its out-of-line destructor.
 */
#include "downloadthrottle.h"

namespace Hftp {

DownloadThrottle::~DownloadThrottle() = default;

} // namespace Hftp
