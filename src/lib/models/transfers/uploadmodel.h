#pragma once

#include "count.h"
#include "ownedlist.h"
#include "transferratemeter.h"
#include "uploaddata.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QTimer>

#include <memory>

namespace hupl {
class observer;
}

// The uploads running now, one row each, fed by an upload observer of the
// uploader on the model's thread (the main thread). A 250 ms timer ticks the
// rate meter and pushes the totals while rows exist.
//
//   empty --added--> rows (timer runs) --last removed--> empty (timer stops)
class UploadModel : public QAbstractItemModel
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

    explicit UploadModel(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setUseBytes(bool useBytes);
    const UploadData *itemAt(int row) const;
    double progressAt(int row) const;
    // The observer whose callbacks feed the model.
    std::shared_ptr<hupl::observer> uploadObserver() const { return m_observer; }
    bool isTimerRunning() const { return m_timer.isActive(); }

signals:
    void uploadProgress(Count completed, Count total, qlonglong bps);

public slots:
    void add(UploadData data);
    void updatedProgress(int uploadid, qlonglong progress, qlonglong size);
    void globalProgress(Count completed, Count queued);
    void updatedStatus(int uploadid, UploadData::UploadAction action);
    void rem(int uploadid);

private slots:
    void push_progress_slot();

private:
    void onUpdated(int id, int stage, qint64 completed, qint64 total);
    void onCounts(Count completed, Count total);
    void onTimer();
    void changedRow(int row, int first, int last);

    OwnedList<UploadData> m_rows;
    QHash<int, UploadData *> m_byId;
    Count m_completed;
    Count m_queued;
    TransferRateMeter m_meter;
    QTimer m_timer;
    bool m_bits = true;
    std::shared_ptr<hupl::observer> m_observer;
};
