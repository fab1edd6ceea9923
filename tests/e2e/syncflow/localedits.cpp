#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void freshLocalEdit(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

void folderTurnedFile(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

} // namespace syncscenarios
