#include "context/shareregistrations.h"

#include "filesystem.h"

namespace HSync {

namespace {

std::shared_ptr<ShareRegistrations> &slot()
{
    static std::shared_ptr<ShareRegistrations> registrations;
    return registrations;
}

} // namespace

void ShareRegistrations::install(std::shared_ptr<ShareRegistrations> registrations)
{
    slot() = std::move(registrations);
}

std::shared_ptr<ShareRegistrations> ShareRegistrations::installed()
{
    return slot();
}

bool hasShareMarker(const QString &folder)
{
    return pathExists(folder + QStringLiteral("/.harvobox"));
}

} // namespace HSync
