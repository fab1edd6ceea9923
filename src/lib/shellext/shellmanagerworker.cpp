/*
 * An idle worker: its step is empty, its drained answer constant.
 */
#include "shellmanagerworker.h"

ShellmanagerWorker::ShellmanagerWorker() = default;

void ShellmanagerWorker::work() { }

bool ShellmanagerWorker::isDrained()
{
    return true;
}
