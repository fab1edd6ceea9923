/*
 * Supplies an empty work step and always reports itself drained.
 */
#include "errormanager/uploaderrormanagerworker.h"

UploadErrorManagerWorker::UploadErrorManagerWorker() = default;

void UploadErrorManagerWorker::work() { }

bool UploadErrorManagerWorker::isDrained()
{
    return true;
}
