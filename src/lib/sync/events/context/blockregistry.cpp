/*
 * Sorts blocks into upload and download kinds by type alone; a type in neither list fails both
 * tests.
 */
#include "context/blockregistry.h"

namespace HSync {

bool isUploadBlock(const Block &block)
{
    return block.type == BlockedUploadFile || block.type == BlockedUploadCapacity;
}

bool isDownloadBlock(const Block &block)
{
    return block.type == BlockedDownload404 || block.type == BlockedDownload
        || block.type == BlockNoSpaceOnDevice;
}

} // namespace HSync
