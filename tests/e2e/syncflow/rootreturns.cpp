#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void rootReturns(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

void brokenDatabase(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

} // namespace syncscenarios
