#pragma once

#include "count.h"
#include "jobs/countpair.h"
#include "jobs/downloadjobdescription.h"
#include "jobs/restorejobresult.h"
#include "ownedlist.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <functional>

// The restore jobs started in this run, one row each, fed by the restore-job
// manager's queued signals. Every job that ends shows how (the Status
// column): one done or aborted stays for 600 seconds and leaves by itself; one
// with failed files stays until it is cleared, so a failure is not missed.
//
//   running --queue_retrying--> retrying --queue_completed--> completed
//   running --queue_completed--> completed --queue_ended(done, aborted)--> waiting for purge
//       --600 s--> removed
//   completed --queue_ended(failed files)--> failed --clearQueue--> removed
//   ended or complete counts --clearQueue--> removed
class DownloadQueueModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    struct Queue
    {
        QString to;
        QString from;
        Count completed;
        Count total;
        int id = 0;
        bool ended = false;
        QString retrying; // why a file failed, while it waits for another attempt
        RestoreJobResult result; // once ended
    };

    // The column that tells a job's state and, once it ended, its result.
    static constexpr int StatusColumn = 6;

    // Seconds since 1970, UTC; tests set the clock.
    using Clock = std::function<qint64()>;

    explicit DownloadQueueModel(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void abort(int id);
    void clearQueue(int id);
    void forEachIndex(const std::function<void(const QModelIndex &)> &callback, int column) const;
    // The job of a row, or null.
    const Queue *queueAt(int row) const;
    // Ended, or every file done.
    bool isComplete(int id) const;
    // Retrying failed files, or ended with files that failed and not cleared yet.
    int failedJobs() const;
    // "Restoring", "Retrying", or the result of an ended job.
    QString statusText(int id) const;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    bool isPurgeTimerRunning() const { return m_purgeTimer.isActive(); }

signals:
    void abort_please(int id);
    void rows_updated();
    // A job ended, with its result (after its row shows it).
    void job_ended(int id, RestoreJobResult result);
    void job_retrying(int id);

public slots:
    void queue_started(int id, DownloadJobDescription description, CountPair total);
    void queue_updated(int id, CountPair total);
    void queue_completed(int id);
    void queue_ended(int id, RestoreJobResult result);
    void queue_retrying(int id, QString reason);
    void purgeCompleted();

private:
    void removeQueueRow(int id);
    void schedulePurge(int id);

    QSet<int> m_aborted;
    QTimer m_purgeTimer;
    QList<QPair<int, qint64>> m_completed;
    OwnedList<Queue> m_rows;
    QHash<int, Queue *> m_byId;
    Clock m_clock;
};
