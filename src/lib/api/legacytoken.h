#pragma once

#include "error.h"

#include <QString>
#include <functional>

// Where the share changes get the service's older token. The owner of the
// legacy token store installs a fetch at start-up; until then every request
// fails with NotSetup. A fetch may answer on any thread, once per request.
namespace Hftp::legacytoken {

using Done = std::function<void(const QString &token, const Error &error)>;
// key identifies the requester (the store refuses a second pending request of one key).
using Fetch = std::function<void(int key, Done done)>;

void set_fetch(Fetch fetch);
void request(int key, Done done);

} // namespace Hftp::legacytoken
