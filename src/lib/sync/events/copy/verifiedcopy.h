#pragma once

#include "copy/copyfileinstance.h"

namespace HSync {

// Copies source to the temporary target while hashing it, and puts it at the
// target only when its size and MD5 are the expected ones; otherwise the
// temporary file is removed. An existing target is never replaced. Safe on
// any thread.
CopyResult verifiedCopy(const CopyFileInstance &instance);

} // namespace HSync
