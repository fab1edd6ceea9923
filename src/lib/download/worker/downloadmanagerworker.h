#pragma once

#include "abstractmanagerworker.h"
#include "count.h"
#include "error.h"
#include "filemetadata.h"
#include "jobs/countpair.h"
#include "ownedlist.h"
#include "queue/downloadrecord.h"
#include "worker/downloadrequest.h"
#include "worker/downloadrow.h"
#include "worker/openbackoff.h"

#include <QHash>
#include <QList>
#include <atomic>
#include <map>
#include <memory>

class DownloadDatabase;
class HNetworkAccessManager;

namespace Hftp {
class DownloadRateController;
}

// The working half of the download queue: keeps the requests in dl.db, loads
// at most 50 at a time, runs at most maxDownloads tasks under one rate
// controller and reports every request that leaves it once, through
// downloaded. Queue -1 is sync's, any other the restore job of that id.
//
//   request: incoming --> row (Queued) --> waiting (row Taken) --> active
//            --> finished --> reported, row deleted
//   unavailable --available--> available --unavailable--> stopping
//            (tasks aborted, the rest answered Cancelled) --last task ended--> unavailable
class DownloadmanagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    static constexpr int MaxLoaded = 50;
    static constexpr int TimeoutSecs = 60;

    DownloadmanagerWorker(int maxDownloads, qint64 rate, const QString &databaseFolder);
    ~DownloadmanagerWorker() override;

    // Takes the request, from any thread; it ends on the worker's thread,
    // once it is answered or stored in dl.db.
    void addRequest(std::unique_ptr<DownloadRequest> request);
    void abortQueue(qint32 queue);
    void requestAbortSyncDownloads() { abortQueue(-1); }
    void setAvailable(bool available);
    void setMaxDownloads(int maxDownloads);
    void setRate(qint64 rate);
    void setJobCounts(qint32 queue, const CountPair &counts);
    // How a dl.db that cannot be opened is retried.
    void setOpenBackoff(const OpenBackoff &backoff);

signals:
    void added(DownloadRow data);
    void update(DownloadRow data);
    void progress(Count completed, Count total);
    void progress(int id, qlonglong bytes, qlonglong total);
    void all_downloads_completed(Count downloaded, Count errors);
    void removed(int id);
    void availiability(bool available);
    void failure(Error err);
    void downloaded(Hftp::FileMetaData fmd, QString remotePath, Error err);

public slots:
    void download_progress(qlonglong bytes, qlonglong total);
    void requestFinished(int id);

protected:
    void work() override;
    bool isDrained() override;
    void onSoftStop() override;
    void onThreadExit() override;

private:
    bool ensureDatabase();
    void applyAvailability();
    void persistIncoming();
    void processAborts();
    void answerAbortedIncoming();
    bool hasWork() const;
    void loadNext();
    void startDownloads();
    void processFinished();
    void completeRequest(std::unique_ptr<DownloadRequest> request);
    // completeRequest() of the loaded request of that id.
    void completeLoaded(int id);
    void reportProgress();
    void dropStoredOfAllQueues();
    void finishStop();
    std::unique_ptr<DownloadRequest> requestFromRecord(const DownloadRecord &record) const;
    // Another work step soon: a finished download frees a place at once.
    void kick();

    int m_maxDownloads;
    int m_requestedMaxDownloads;
    qint64 m_rate;
    qint64 m_requestedRate;
    QString m_databaseFolder;
    std::unique_ptr<DownloadDatabase> m_database;
    OpenBackoff m_openBackoff;
    std::unique_ptr<Hftp::DownloadRateController> m_rateController;
    std::unique_ptr<HNetworkAccessManager> m_network;
    bool m_wantAvailable = false;
    bool m_available = false;
    QHash<qint32, CountPair> m_queueCounts;
    QHash<qint32, CountPair> m_jobCounts;
    Count m_downloaded;
    Count m_errors;
    QList<int> m_finishedIds;
    // The loaded requests by id own them; waiting and active point into them.
    std::map<int, std::unique_ptr<DownloadRequest>> m_loaded;
    QList<DownloadRequest *> m_waiting;
    QHash<int, DownloadRequest *> m_active;
    OwnedList<DownloadRequest> m_incoming;
    QList<qint32> m_abortQueues;
    // Requests an abort took from m_incoming, answered Cancelled by the next step.
    OwnedList<DownloadRequest> m_abortedIncoming;
    int m_cancelled = 0;
    bool m_stopPending = false;
    std::atomic<bool> m_kicked { false };
};
