#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

void cleanBulkUpload(SyncHarness &sync)
{
    Q_UNUSED(sync)
    QSKIP("not written yet");
}

} // namespace syncscenarios
