#pragma once

#include <functional>

class MountpointManager;
class PublishSubscribe;

// The models of the interface the engine reports to. The managers they show
// belong to this library or to higher ones, whose types only the models'
// side knows: each hook connects its models to a manager, by those types.
// They run once, in the backup thread, when the engine is made and the
// manager exists; any may be absent.
struct BackupModels
{
    // The upload problems and their retry.
    std::function<void(PublishSubscribe *uploadErrors)> uploadErrors;
    // The backup folders, their excludes and schedules.
    std::function<void(MountpointManager *folders)> folders;
    // The downloads queued or running.
    std::function<void(PublishSubscribe *downloads)> downloads;
    // The restore jobs and their abort.
    std::function<void(PublishSubscribe *restoreJobs)> restoreJobs;
};
