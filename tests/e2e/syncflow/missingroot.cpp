#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void replacedDrive(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

void stateFileGone(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

} // namespace syncscenarios
