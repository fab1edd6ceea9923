#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void deleteAfterMoves(SyncHarness &sync)
{
    Q_UNUSED(sync);
    QSKIP("not built yet");
}

} // namespace syncscenarios
