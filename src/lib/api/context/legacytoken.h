#pragma once

#include "error.h"

#include <QString>
#include <functional>

// Where the share changes get the service's older token: the process-wide
// TokenStore once it exists, or a fetch installed in its place (tests, other
// sources); without either every request fails with NotSetup. The answer may
// come on any thread, once per request.
namespace Hftp::legacytoken {

using Done = std::function<void(const QString &token, const Error &error)>;
// key identifies the requester (the store refuses a second pending request of one key).
using Fetch = std::function<void(int key, Done done)>;

// An empty fetch restores the default.
void set_fetch(Fetch fetch);
void request(int key, Done done);

} // namespace Hftp::legacytoken
