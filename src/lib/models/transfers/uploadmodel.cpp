/*
 * Keeps a flat table of running uploads in step with the observer's callbacks. m_rows owns the
 * entries and sets their order, m_byId finds them by id, and the meter holds their speeds, so add
 * and rem have to change all three together. Updates store the progress and feed the meter only
 * while a row is uploading. The timer closes a meter bucket, refreshes the rows and emits the
 * totals; it runs from the first add until the last rem.
 */
#include "uploadmodel.h"

#include "logger.h"
#include "observe/observer.h"
#include "sizeutils.h"
#include "transfercolumns.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("UploadModel"));
    return logger;
}

// Stage numbers differ from the values of UploadAction: stage 2 becomes Checksumming, which is 1.
// Done, RetryingChecksum and AllocateQueued have no stage here and reach a row only through add or
// updatedStatus.
UploadData::UploadAction actionForStage(int stage)
{
    switch (stage) {
    case 0:
        return UploadData::Failed;
    case 2:
        return UploadData::Checksumming;
    case 3:
    case 8:
        return UploadData::ChecksumQueued;
    case 4:
        return UploadData::DataChanged;
    case 5:
        return UploadData::CheckingWithServer;
    case 6:
        return UploadData::Uploading;
    default:
        return UploadData::Queued;
    }
}

} // namespace

UploadModel::UploadModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_meter(250)
    , m_observer(hupl::observer::create())
{
    UploadData::registerMetaTypes();
    Count::registerMetaType();
    m_timer.setTimerType(Qt::PreciseTimer);
    // This must equal the interval given to m_meter, which scales by it; at 250 ms its 20 buckets
    // cover the last 5 seconds.
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &UploadModel::onTimer);
    // Every row's rate changes on a tick: one signal for them all after it,
    // rather than a row lookup per item.
    m_meter.setCallback([](qint64, qint64, qint64, qint64) {});
    // The callbacks capture this, so they must not run once the model is gone.
    m_observer
        ->on_added([this](int id, QString path, hupl::Action, qint64 size) {
            UploadData data;
            data.path = path;
            data.filename = UploadData::fileNameOf(path);
            data.size = size;
            data.id = id;
            add(data);
        })
        ->on_updated([this](int id, hupl::Action stage, qint64 completed, qint64 total) {
            onUpdated(id, stage, completed, total);
        })
        ->on_removed([this](int id) { rem(id); })
        ->on_counts([this](Count completed, Count total) { onCounts(completed, total); })
        ->on_tags([](hupl::tag_t, Count, Count) {});
}

QModelIndex UploadModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column, m_rows.at(row));
}

QModelIndex UploadModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int UploadModel::rowCount(const QModelIndex &parent) const
{
    // Flat: an item has no children.
    return parent.isValid() ? 0 : m_rows.size();
}

int UploadModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags UploadModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled : Qt::ItemIsDropEnabled;
}

QVariant UploadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const UploadData *row = m_rows.at(index.row());
    if (role == Qt::ToolTipRole)
        return row->path;
    if (role != Qt::DisplayRole)
        return QVariant();
    const bool sending = row->action == UploadData::Uploading;
    switch (index.column()) {
    case FileColumn:
        return row->filename;
    case StateColumn:
        return UploadData::actionText(row->action);
    case ProgressColumn:
        // A fraction: 250 of 1000 bytes gives 0.25. A size of 0 gives 0.0 instead of a division by
        // zero.
        if (sending || row->action == UploadData::Checksumming)
            return row->size > 0 ? double(row->progress) / double(row->size) : 0.0;
        return QVariant();
    case SpeedColumn:
        if (sending)
            return QStringLiteral("%1s").arg(formatRate(m_meter.itemStats(row->id).rate, m_bits));
        return QVariant();
    case CompletedColumn:
        if (sending || row->action == UploadData::Checksumming || row->action == UploadData::Done)
            return formatBytes(row->progress);
        return QVariant();
    case SizeColumn:
        return formatBytes(row->size);
    default:
        return QVariant();
    }
}

QVariant UploadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(section <= ProgressColumn ? Qt::AlignLeft : Qt::AlignRight);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    return transferColumnTitle(section, "UploadModel");
}

void UploadModel::setUseBytes(bool useBytes)
{
    m_bits = useBytes;
}

const UploadData *UploadModel::itemAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

double UploadModel::progressAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return 0.0;
    return data(index(row, ProgressColumn)).toDouble();
}

void UploadModel::add(UploadData data)
{
    // A repeated id is ignored; a second row would leave the first unreachable through m_byId.
    if (m_byId.contains(data.id))
        return;
    auto row = std::make_unique<UploadData>(data);
    m_byId.insert(row->id, row.get());
    // Registered before the row appears, so a view that reads the speed during endInsertRows finds
    // the id.
    m_meter.addItem(row->id, row->size);
    // Row signals rather than a layout change: views and persistent indexes stay right.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(std::move(row));
    endInsertRows();
    if (!m_timer.isActive())
        m_timer.start();
}

void UploadModel::updatedProgress(int uploadid, qlonglong progress, qlonglong size)
{
    UploadData *row = m_byId.value(uploadid);
    if (!row)
        return;
    // Callers pass running totals while the meter wants steps, so the difference is taken before
    // the old value is overwritten.
    const qint64 delta = progress - row->progress;
    row->progress = progress;
    row->size = size;
    if (row->action == UploadData::Uploading)
        m_meter.addProgress(uploadid, delta);
    changedRow(m_rows.indexOf(row), ProgressColumn, CompletedColumn);
}

void UploadModel::globalProgress(Count completed, Count queued)
{
    onCounts(completed, queued);
}

void UploadModel::updatedStatus(int uploadid, UploadData::UploadAction action)
{
    UploadData *row = m_byId.value(uploadid);
    if (!row) {
        log().error(QStringLiteral("(updatedStatus) Upload id not found, continuing: %1 [action: %2]")
                        .arg(uploadid)
                        .arg(int(action)));
        return;
    }
    // Only the change into Uploading resets the count; a repeated Uploading status keeps the bytes
    // already sent.
    if (action == UploadData::Uploading && row->action != UploadData::Uploading)
        row->progress = 0;
    row->action = action;
    changedRow(m_rows.indexOf(row), StateColumn, StateColumn);
}

void UploadModel::onUpdated(int id, int stage, qint64 completed, qint64 total)
{
    UploadData *row = m_byId.value(id);
    if (!row)
        return;
    // Example: a row with 800 checksummed bytes gets stage 6 with completed 0. The step is -800,
    // which the meter drops, and the progress is 0; a following 300 then counts as 300 sent bytes.
    const qint64 delta = completed - row->progress;
    row->progress = completed;
    row->size = total;
    const UploadData::UploadAction action = actionForStage(stage);
    // The bytes counted before are the checksum's; sending starts from 0.
    if (row->action != UploadData::Uploading && action == UploadData::Uploading)
        row->progress = 0;
    row->action = action;
    if (action == UploadData::Uploading)
        m_meter.addProgress(id, delta);
    changedRow(m_rows.indexOf(row), ProgressColumn, CompletedColumn);
}

void UploadModel::onCounts(Count completed, Count total)
{
    m_completed = completed;
    m_queued = total;
    // An emptied queue is reported at once, because the timer may have stopped and then no tick
    // would follow.
    if (m_queued.count == 0)
        push_progress_slot();
}

void UploadModel::onTimer()
{
    m_meter.tick();
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, ProgressColumn), index(m_rows.size() - 1, SizeColumn), {});
    push_progress_slot();
}

void UploadModel::push_progress_slot()
{
    // Sums into a copy, so partial bytes are not added again on each push: m_completed at 5000
    // bytes with two uploading rows at 300 and 200 gives 5500, and m_completed stays 5000.
    Count completed = m_completed;
    for (const UploadData *row : qAsConst(m_rows)) {
        if (row->action == UploadData::Uploading)
            completed.bytes += row->progress;
    }
    emit uploadProgress(completed, m_queued, m_meter.rate());
}

void UploadModel::rem(int uploadid)
{
    UploadData *row = m_byId.take(uploadid);
    if (!row)
        return;
    const int position = m_rows.indexOf(row);
    beginRemoveRows(QModelIndex(), position, position);
    // The row's partial bytes leave the sum with it, so its size is booked here. With m_completed
    // at 5000 and an uploading row at 900 of 1000, the total goes from 5900 to 6000 rather than
    // back to 5000. The next onCounts replaces the figure.
    m_completed.bytes += row->size;
    // Held until the method returns, so views reacting to the removal do not meet a freed pointer.
    const std::unique_ptr<UploadData> gone = m_rows.takeAt(position);
    m_meter.removeItem(uploadid);
    endRemoveRows();
    push_progress_slot();
    if (m_rows.isEmpty())
        m_timer.stop();
}

// The empty role list tells views that every role may have changed.
void UploadModel::changedRow(int row, int first, int last)
{
    if (row < 0)
        return;
    // The last column is the size; nothing lies beyond it.
    emit dataChanged(index(row, first), index(row, qMin(last, int(SizeColumn))), {});
}
