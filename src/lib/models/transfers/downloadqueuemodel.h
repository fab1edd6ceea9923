#pragma once

#include "count.h"
#include "downloadjobdescription.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <functional>

// The restore jobs started in this run, one row each, fed by the restore-job
// manager's queued signals. A finished job stays for 600 seconds and leaves by
// itself; an aborted one leaves as soon as it completes.
//
//   running --queue_completed--> waiting for purge --600 s--> removed
//   running --abort, queue_completed--> removed
//   complete counts --clearQueue--> removed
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
    };

    // Seconds since 1970, UTC; tests set the clock.
    using Clock = std::function<qint64()>;

    explicit DownloadQueueModel(QObject *parent = nullptr);
    ~DownloadQueueModel() override;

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
    bool isComplete(int id) const;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    bool isPurgeTimerRunning() const { return m_purgeTimer.isActive(); }

signals:
    void abort_please(int id);
    void rows_updated();

public slots:
    void queue_started(int id, DownloadJobDescription description, CountPair total);
    void queue_updated(int id, CountPair total);
    void queue_completed(int id);
    void purgeCompleted();

private:
    void removeQueueRow(int id);

    QSet<int> m_aborted;
    QTimer m_purgeTimer;
    QList<QPair<int, qint64>> m_completed;
    QList<Queue *> m_rows;
    QHash<int, Queue *> m_byId;
    Clock m_clock;
};
