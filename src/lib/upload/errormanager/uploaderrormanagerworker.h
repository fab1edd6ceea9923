#pragma once

#include "abstractmanagerworker.h"

// The upload error manager's worker: the manager does all the work on the
// backup thread, so this one has nothing to do and is always drained.
class UploadErrorManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    UploadErrorManagerWorker();

protected:
    void work() override;
    bool isDrained() override;
};
