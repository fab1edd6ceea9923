#include "context/shareregistrations.h"

#include "filesystem.h"

namespace HSync {

namespace {

// Weak: the session's shared-folder manager installs itself and ends with its
// session, which must not leave a finished session's shares behind.
std::weak_ptr<ShareRegistrations> &slot()
{
    static std::weak_ptr<ShareRegistrations> registrations;
    return registrations;
}

} // namespace

void ShareRegistrations::install(std::shared_ptr<ShareRegistrations> registrations)
{
    slot() = std::move(registrations);
}

std::shared_ptr<ShareRegistrations> ShareRegistrations::installed()
{
    return slot().lock();
}

bool hasShareMarker(const QString &folder)
{
    return pathExists(folder + QStringLiteral("/.harvobox"));
}

} // namespace HSync
