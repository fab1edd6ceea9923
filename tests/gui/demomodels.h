/*
 * Gives GUI tests one set of models, wired together through a GuiModels and optionally filled with
 * a fixed account. The constructor only connects the pointers; fill() then plays the calls by
 * which folders, uploads, downloads, restore jobs and problems arrive. Tests compare against these
 * exact ids, counts and paths, so a changed number here changes expected texts there.
 */
#pragma once

#include "backup/mountpointmodel.h"
#include "db/block.h"
#include "downloadmodel.h"
#include "downloadqueuemodel.h"
#include "main/guimodels.h"
#include "observe/observer.h"
#include "transformmodel.h"
#include "transforms/transform.h"
#include "uploaderrormodel.h"
#include "uploadmodel.h"

#include <QDateTime>
#include <QMetaObject>

#include <memory>

// The models as the demo account fills them while it backs up two folders
// and syncs: the reports the managers, the uploader and the sync engine send.
struct DemoModels
{
    DemoModels()
    {
        // These are plain pointers to this object's own members, so the DemoModels must outlive
        // every window or page that was given its models.
        models.mountpoints = &mountpoints;
        models.uploads = &uploads;
        models.downloads = &downloads;
        models.downloadQueues = &queues;
        models.uploadErrors = &errors;
        models.syncProblems = &problems;
        problems.setBrand(QStringLiteral("Harvo"));
    }

    // The fresh files are a part of all, never an addition to them. With all at 1284 files and
    // 734003200 bytes and fresh at 37 and 52428800, Confirmed becomes 1247 files and 681574400
    // bytes. Leaving fresh out means the service holds everything.
    static Mountpoint folder(int id, const QString &name, const QString &path, Mountpoint::StatusName status,
        Count all, Count fresh = Count())
    {
        Mountpoint mp(name, path, Mountpoint::BackupFolder);
        mp.id = id;
        mp.status = status;
        mp.present = true;
        mp.setCounter(0, Count(12, 0));
        mp.setCounter(5, all);
        mp.setCounter(1, fresh);
        // What the service holds: all but the new files.
        mp.setCounter(Mountpoint::Confirmed, Count(all.count - fresh.count, all.bytes - fresh.bytes));
        return mp;
    }

    // Meant for one call on a new object, as the ids are fixed. A test that needs a quiet starting
    // point leaves this call out and adds the one problem it is about.
    void fill()
    {
        // Tests select by row and check by id: row 0 is folder 1, row 1 is folder 2, row 2 is
        // folder 3.
        mountpoints.list({ folder(1, QStringLiteral("Documents"), QStringLiteral("/home/demo/Documents"),
                               Mountpoint::Uploading, Count(1284, 734003200), Count(37, 52428800)),
            folder(2, QStringLiteral("Pictures"), QStringLiteral("/home/demo/Pictures"), Mountpoint::AllGood,
                Count(5310, 9663676416)),
            folder(3, QStringLiteral("Projects"), QStringLiteral("/home/demo/Projects"),
                Mountpoint::ScheduleWaiting, Count(860, 214958080)) });

        // The observer is borrowed from the upload model and must not be kept beyond this
        // function.
        hupl::observer *o = uploads.uploadObserver().get();
        o->added(1, QStringLiteral("/home/demo/Documents/Taxes 2026.pdf"), hupl::Action(1), 4718592);
        o->updated(1, hupl::Action(6), 0, 4718592);
        // Each update names the file by the id it was added with, then gives bytes done and bytes
        // in total; this one stands at about 62 percent.
        o->updated(1, hupl::Action(6), 2936012, 4718592);
        o->added(2, QStringLiteral("/home/demo/Documents/Letters/letter.txt"), hupl::Action(1), 13);
        o->updated(2, hupl::Action(2), 8, 13);
        o->added(3, QStringLiteral("/home/demo/Documents/Photos 2026/beach.raw"), hupl::Action(1), 3000000);
        o->added(4, QStringLiteral("/home/demo/Documents/budget.ods"), hupl::Action(1), 81920);
        o->updated(4, hupl::Action(5), 0, 81920);
        // The totals are reported apart from the single files: 12 of 37 are done, though four
        // files are listed. The 37 files and their bytes match the fresh count of Documents.
        o->counts(Count(12, 8388608), Count(37, 52428800));

        DownloadModelItem::Data sync;
        sync.id = 21;
        sync.size = 1572864;
        sync.name = QStringLiteral("meeting notes.docx");
        sync.remotePath = QStringLiteral("/Sync/meeting notes.docx");
        sync.localPath = QStringLiteral("/home/demo/Harvo/meeting notes.docx");
        downloads.addDownload(sync);
        // The entry is added first and then updated under the same id 21, so that the progress
        // below finds it.
        sync.state = DownloadModelItem::Downloading;
        downloads.updateDownload(sync);
        downloads.addProgress(21, 655360, sync.size);
        DownloadModelItem::Data queued = sync;
        queued.id = 22;
        // The copy carries Downloading over from the first entry, so the state has to be set back.
        queued.state = 0;
        queued.size = 204800;
        queued.name = QStringLiteral("plan.xlsx");
        downloads.addDownload(queued);
        downloads.setGlobalProgress(Count(3, 1048576), Count(5, 2826240));

        DownloadJobDescription job;
        job.uri = QStringLiteral("Laptop/Pictures/Holiday");
        job.name = QStringLiteral("Holiday");
        job.path = QStringLiteral("/home/demo/Restored/Holiday");
        // Job 1 gets no completed or ended call and so stays running at 14 of 40 files.
        queues.queue_started(1, job, CountPair { Count(14, 18874368), Count(40, 52428800) });
        job.uri = QStringLiteral("Laptop/Documents/Letters");
        job.path = QStringLiteral("/home/demo/Restored/Letters");
        queues.queue_started(2, job, CountPair { Count(6, 40960), Count(6, 40960) });
        queues.queue_completed(2);
        RestoreJobResult done;
        done.restored = done.total = Count(6, 40960);
        // The result takes its folder and source from the job, so it has to be filled before job
        // is reused for the next restore.
        done.folder = job.path;
        done.source = job.uri;
        queues.queue_ended(2, done);
        job.uri = QStringLiteral("Laptop/Documents/Taxes");
        job.path = QStringLiteral("/home/demo/Restored/Taxes");
        queues.queue_started(3, job, CountPair { Count(1, 2048), Count(2, 4096) });
        queues.queue_completed(3);
        RestoreJobResult failed;
        // One file restored and one failed make up the total of two, and 2048 + 2048 bytes make
        // 4096.
        failed.restored = Count(1, 2048);
        failed.failed = Count(1, 2048);
        failed.total = Count(2, 4096);
        failed.reason = QStringLiteral("The service did not answer");
        failed.folder = job.path;
        failed.source = job.uri;
        queues.queue_ended(3, failed);

        UploadErrorManager::UploadError failure;
        // The status page test removes this error by its id 7; mountpoint 1 is the Documents
        // folder listed above.
        failure.id = 7;
        failure.mountpoint = 1;
        failure.path = QStringLiteral("/home/demo/Documents/locked.pst");
        failure.error
            = Error(Error::PermissionDenied, QStringLiteral("The file is in use by another program"));
        failure.attempts = 3;
        errors.addErrorUpload(failure);

        // The colon of the first path is an underscore in the second. The model lives in the
        // calling thread, so the invocation below runs directly and has finished when it returns.
        auto transform = std::make_shared<transforms::transform>(transforms::RemoveInvalidWindowsChars,
            QStringLiteral("/home/demo/Harvo/report: final.txt"),
            QStringLiteral("/home/demo/Harvo/report_ final.txt"));
        // added is private: the sync registry reaches it in the program.
        QMetaObject::invokeMethod(&problems, "added", Q_ARG(transforms::transform_ptr, transform));
        problems.added_block(transforms::make_blockerror(
            HSync::Block(HSync::BlockedDeleteFile, QStringLiteral("/home/demo/Harvo/old/draft.docx"))));
    }

    MountpointModel mountpoints;
    UploadModel uploads;
    DownloadModel downloads;
    DownloadQueueModel queues;
    UploadErrorModel errors;
    transformmodel problems;
    GuiModels models;
};
