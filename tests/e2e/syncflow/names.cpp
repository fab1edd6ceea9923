#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void longNameLocalCopy(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

void nfdNameFromService(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

void reservedNamesBothWays(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

} // namespace syncscenarios
