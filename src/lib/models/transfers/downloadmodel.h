#pragma once

#include "count.h"
#include "downloadmodelitem.h"
#include "ownedlist.h"
#include "transferratemeter.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QTimer>

// The downloads queued or running now, fed by the download manager's queued
// signals. A 250 ms rate timer ticks the meter while rows exist; a 100 ms
// progress timer pushes the totals after byte and state reports.
//
//   empty --addDownload--> rows (rate timer) --last removeDownload--> empty
//   state report: 3 (error) moves the row to the end, 1 (confirming) to the front
class DownloadModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        FileColumn,
        StateColumn,
        ProgressColumn,
        SpeedColumn,
        CompletedColumn,
        SizeColumn,
        ColumnCount
    };

    explicit DownloadModel(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setUseBytes(bool useBytes);
    double progressAt(int row) const;
    bool isActiveAt(int row) const;
    bool isRateTimerRunning() const { return m_rateTimer.isActive(); }
    bool isProgressTimerRunning() const { return m_progressTimer.isActive(); }

signals:
    void downloadProgress(Count completed, Count total, qlonglong bps);

public slots:
    void addDownload(DownloadRow data);
    void updateDownload(DownloadRow data);
    void addProgress(int id, qlonglong bytes, qlonglong total);
    void removeDownload(int id);
    void setGlobalProgress(Count completed, Count total);
    void queueChanged(
        qlonglong completedfiles, qlonglong completedbytes, qlonglong totalfiles, qlonglong totalbytes);
    void removeDownloadsForQueue(int queue);

private slots:
    void updateProgressTimeout();
    void rateTimeout();

private:
    void rateStep();
    void pushProgress();
    void moveRow(int from, int to);
    void changedRow(int row, int first, int last);
    static double fraction(const DownloadModelItem::Data &data);

    bool m_bits = true;
    QHash<qint64, DownloadModelItem *> m_byId;
    OwnedList<DownloadModelItem> m_rows;
    QTimer m_rateTimer;
    TransferRateMeter m_meter;
    QTimer m_progressTimer;
    Count m_completed;
    Count m_total;
};
