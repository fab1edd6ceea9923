/*
 * Keeps one process-wide maker function for the inner download event, empty until a setter call
 * fills it.
 */
#include "restore/restoredownload.h"

namespace HSync {

namespace {

RestoreDownloadMaker &slot()
{
    static RestoreDownloadMaker maker;
    return maker;
}

} // namespace

void setRestoreDownloadMaker(RestoreDownloadMaker maker)
{
    slot() = std::move(maker);
}

RestoreDownloadMaker restoreDownloadMaker()
{
    return slot();
}

} // namespace HSync
