#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void growingFile(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

void remoteChangeDuringUpload(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

void conflictCopyFails(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

} // namespace syncscenarios
