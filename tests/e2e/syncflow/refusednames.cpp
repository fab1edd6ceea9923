#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void refusedNames(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

void moveToRefusedName(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

} // namespace syncscenarios
