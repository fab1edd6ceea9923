#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void renameAgainstRemoteEdit(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

void editAgainstRemoteRename(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

void conflictWhilePaused(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

} // namespace syncscenarios
