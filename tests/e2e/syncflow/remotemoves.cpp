#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void folderSwap(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

void editThenFolderMove(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

} // namespace syncscenarios
