#pragma once

#include "error.h"
#include "networkrequest.h"

#include <utility>

namespace Hftp {

// Creates a task (no parent; the caller owns it), starts it and returns it.
// A task that cannot start keeps its error and still delivers exactly one
// queued finished(id), so callers connect after this returns and lose nothing.
template <typename T, typename... Args> T *start_task(Args... args)
{
    T *task = new T(std::move(args)...);
    const Error error = task->start();
    if (error.code() != Error::NoError) {
        if (task->lastError().code() == Error::NoError)
            task->setError(error);
        if (!task->isFinished())
            task->finish();
    }
    return task;
}

} // namespace Hftp
