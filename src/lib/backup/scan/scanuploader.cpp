/*
 * Registers ScanUploadResult at static initialization so that queued signals can carry it.
 */
#include "scanuploader.h"

namespace {

const int registered = qRegisterMetaType<ScanUploadResult>("ScanUploadResult");

} // namespace
