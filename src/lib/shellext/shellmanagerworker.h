#pragma once

#include "abstractmanagerworker.h"

// The shell manager does its work on the backup thread as messages and
// questions arrive; its worker has nothing to do and is always drained.
class ShellmanagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    ShellmanagerWorker();

protected:
    void work() override;
    bool isDrained() override;
};
