/*
 * Builds the functions that connect four models to their managers by signal and slot.
 * backupModelLinks() binds each model to its link function; when the resulting hook is called with
 * a manager, it casts that manager to the type it needs and makes the connections. News flows from
 * manager to model, and requests flow from model to manager.
 */
#include "backup/backupmodellinks.h"

#include "backup/mountpointmodel.h"
#include "downloadmodel.h"
#include "downloadqueuemodel.h"
#include "errormanager/uploaderrormanager.h"
#include "folders/mountpointmanager.h"
#include "jobs/jobmanager.h"
#include "manager/downloadmanager.h"
#include "uploaderrormodel.h"

namespace {

// Errors and reachability go to the model, and retryPlease is the one signal that goes back.
void linkUploadErrors(UploadErrorModel *model, UploadErrorManager *manager)
{
    using M = UploadErrorManager;
    using V = UploadErrorModel;
    QObject::connect(manager, &M::addedError, model, &V::addErrorUpload);
    QObject::connect(manager, &M::updatedError, model, &V::updateErrorUpload);
    QObject::connect(manager, &M::clearedError, model, &V::removeErrorUpload);
    QObject::connect(manager, &M::serviceReachable, model, &V::setServiceReachable);
    QObject::connect(model, &V::retryPlease, manager, &M::retryRequested);
}

// Works in both directions: the model's requests return nothing, so whatever the manager has to
// tell comes back through its own signals.
void linkFolders(MountpointModel *model, MountpointManager *manager)
{
    using M = MountpointManager;
    using V = MountpointModel;
    QObject::connect(model, &V::add, manager, &M::add);
    QObject::connect(model, &V::del, manager, &M::del);
    QObject::connect(model, &V::scan, manager, &M::scan);
    QObject::connect(model, &V::excludesAdded, manager, &M::addExcludes);
    QObject::connect(model, &V::excludesRemoved, manager, &M::removeExcludes);
    QObject::connect(model, &V::suspend, manager, &M::suspend);
    QObject::connect(manager, &M::excludes, model, &V::excludeList);
    QObject::connect(manager, &M::added, model, &V::added);
    QObject::connect(manager, &M::list, model, &V::list);
    QObject::connect(manager, &M::deleted, model, &V::deleted);
    QObject::connect(manager, &M::error, model, &V::error);
    QObject::connect(manager, &M::updated, model, &V::updated);
    QObject::connect(manager, &M::addedExcludes, model, &V::addExclude);
    QObject::connect(manager, &M::removedExcludes, model, &V::removeExclude);
    QObject::connect(model, &V::set_schedules, manager, &M::setSchedules);
    // QOverload selects the version that takes an int, since the bare name would be ambiguous.
    QObject::connect(model, &V::listSchedules, manager, QOverload<int>::of(&M::listSchedules));
    QObject::connect(manager, &M::schedules, model, &V::gotschedules);
}

// One way only: the model sends nothing back to the manager here.
void linkDownloads(DownloadModel *model, Downloadmanager *manager)
{
    using M = Downloadmanager;
    using V = DownloadModel;
    QObject::connect(manager, &M::added, model, &V::addDownload);
    QObject::connect(manager, &M::update, model, &V::updateDownload);
    // progress has two signatures. The one with an int and two numbers feeds addProgress, the one
    // with two Counts feeds setGlobalProgress.
    QObject::connect(manager, QOverload<int, qlonglong, qlonglong>::of(&M::progress), model, &V::addProgress);
    QObject::connect(manager, &M::removed, model, &V::removeDownload);
    QObject::connect(manager, QOverload<Count, Count>::of(&M::progress), model, &V::setGlobalProgress);
}

void linkRestoreJobs(DownloadQueueModel *model, Jobmanager *manager)
{
    using M = Jobmanager;
    using V = DownloadQueueModel;
    QObject::connect(manager, &M::started_download_queue, model, &V::queue_started);
    QObject::connect(manager, &M::updated_download_queue, model, &V::queue_updated);
    QObject::connect(manager, &M::completed_download_queue, model, &V::queue_completed);
    QObject::connect(manager, &M::retrying_download_queue, model, &V::queue_retrying);
    QObject::connect(manager, &M::ended_download_queue, model, &V::queue_ended);
    // The only request in this direction; the five connections above report on the queue.
    QObject::connect(model, &V::abort_please, manager, &M::abortDownloadJob);
}

// The hook of one model: the engine hands its manager by the base.
template <class Model, class Manager, class Base>
std::function<void(Base *)> hook(Model *model, void (*link)(Model *, Manager *))
{
    // Without a model the hook is an empty function, which throws when called, so test it first.
    if (!model)
        return {};
    // The model is held as a bare pointer and must still exist when the hook is called. Each call
    // adds new connections, so a second call with the same manager would make each slot run twice
    // per signal. Qt drops the connections when either object is destroyed.
    return [model, link](Base *manager) {
        // A null manager or one of another type fails the cast and is ignored.
        if (auto *typed = qobject_cast<Manager *>(manager))
            link(model, typed);
    };
}

} // namespace

BackupModels backupModelLinks(MountpointModel *folders, UploadErrorModel *uploadErrors,
    DownloadModel *downloads, DownloadQueueModel *restoreJobs)
{
    BackupModels models;
    // Base appears only in the return type of hook(), so it cannot be deduced and has to be
    // written out.
    models.uploadErrors
        = hook<UploadErrorModel, UploadErrorManager, PublishSubscribe>(uploadErrors, linkUploadErrors);
    // This hook takes the concrete manager type, while the other three take a PublishSubscribe and
    // rely on the cast to narrow it.
    models.folders = hook<MountpointModel, MountpointManager, MountpointManager>(folders, linkFolders);
    models.downloads = hook<DownloadModel, Downloadmanager, PublishSubscribe>(downloads, linkDownloads);
    models.restoreJobs = hook<DownloadQueueModel, Jobmanager, PublishSubscribe>(restoreJobs, linkRestoreJobs);
    return models;
}
