#include "eventapi/sharedfolders.h"

#include <mutex>

namespace HSync {

namespace {
std::mutex &makerLock()
{
    static std::mutex lock;
    return lock;
}

SharedFolders::Maker &makerSlot()
{
    static SharedFolders::Maker maker;
    return maker;
}
} // namespace

SharedFolders::SharedFolders(QObject *parent)
    : QObject(parent)
{
}

SharedFolders::~SharedFolders() = default;

void SharedFolders::install(Maker maker)
{
    std::lock_guard<std::mutex> guard(makerLock());
    makerSlot() = std::move(maker);
}

std::shared_ptr<SharedFolders> SharedFolders::make(std::shared_ptr<hsynccontext> context)
{
    Maker maker;
    {
        std::lock_guard<std::mutex> guard(makerLock());
        maker = makerSlot();
    }
    return maker ? maker(std::move(context)) : nullptr;
}

} // namespace HSync
