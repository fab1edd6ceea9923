/*
 * Keeps one row for each download id and turns reports into row changes plus one summed progress
 * signal. m_rows owns the items and fixes their order, while m_byId points into it for lookups by
 * id, so the two are changed together. Byte reports only store a number and feed the meter;
 * repainting is left to rateStep(), which announces all rows at once. Both timers end in
 * pushProgress(), which adds the bytes of the rows to the totals last given by setGlobalProgress()
 * or queueChanged().
 */
#include "downloadmodel.h"

#include "logger.h"
#include "sizeutils.h"
#include "transfercolumns.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DLMODEL"));
    return logger;
}

} // namespace

DownloadModel::DownloadModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_meter(250)
{
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &DownloadModel::updateProgressTimeout);
    // Registered under this alias, because a queued connection looks up an argument type by the
    // name written in the signal or slot.
    qRegisterMetaType<DownloadRow>("DownloadRow");
    Count::registerMetaType();
    // A coarse timer, Qt's default, may be off by five percent; this one keeps its ticks close to
    // the same 250 the meter is built with.
    m_rateTimer.setTimerType(Qt::PreciseTimer);
    m_rateTimer.setInterval(250);
    connect(&m_rateTimer, &QTimer::timeout, this, &DownloadModel::rateStep);
    // Every row's rate changes on a tick: one signal for them all after it.
    m_meter.setCallback([](qint64, qint64, qint64, qint64) {});
}

QModelIndex DownloadModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent) || row >= m_byId.size())
        return QModelIndex();
    return createIndex(row, column, m_rows.at(row));
}

int DownloadModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DownloadModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

double DownloadModel::fraction(const DownloadModelItem::Data &data)
{
    // A file of no size has nothing to show; dividing would give NaN.
    return data.size > 0 ? double(data.transferred) / double(data.size) : 0.0;
}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const DownloadModelItem::Data &row = m_rows.at(index.row())->data;
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        if (column < 0 || column >= ColumnCount)
            return QVariant();
        return int(column <= ProgressColumn ? Qt::AlignLeft : Qt::AlignRight);
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    // Only these two states fill the progress and completed cells; a queued or failed row leaves
    // them empty.
    const bool active
        = row.state == DownloadModelItem::Confirming || row.state == DownloadModelItem::Downloading;
    switch (column) {
    case FileColumn:
        return row.name;
    case StateColumn:
        return DownloadModelItem::stateText(row.state);
    case ProgressColumn:
        return active ? QVariant(fraction(row)) : QVariant();
    case SpeedColumn:
        if (row.state == DownloadModelItem::Downloading)
            return QStringLiteral("%1s").arg(formatRate(m_meter.itemStats(row.id).rate, m_bits));
        return QVariant();
    case CompletedColumn:
        return active ? QVariant(formatBytes(row.transferred)) : QVariant();
    case SizeColumn:
        return formatBytes(row.size);
    default:
        return QVariant();
    }
}

QVariant DownloadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole) {
        if (section < 0 || section > ColumnCount)
            return QVariant();
        return int(section >= SpeedColumn && section <= SizeColumn ? Qt::AlignRight : Qt::AlignLeft);
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    const QString title = transferColumnTitle(section, "DownloadModel");
    return title.isEmpty() ? QVariant() : QVariant(title);
}

void DownloadModel::setUseBytes(bool useBytes)
{
    m_bits = useBytes;
}

double DownloadModel::progressAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? fraction(m_rows.at(row)->data) : 0.0;
}

bool DownloadModel::isActiveAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return false;
    const int state = m_rows.at(row)->data.state;
    return state == DownloadModelItem::Confirming || state == DownloadModelItem::Downloading;
}

void DownloadModel::addDownload(DownloadRow data)
{
    // An id already listed is handled as a state report, so one id never gets two rows.
    if (m_byId.contains(data.id)) {
        updateDownload(data);
        return;
    }
    // New rows go before the failed ones, which are kept at the end.
    int position = m_rows.size();
    // With the states 0, 2, 3, 3 the position goes from 4 down to 2, between the running row and
    // the failed ones.
    while (position > 0 && m_rows.at(position - 1)->data.state == DownloadModelItem::Failed)
        --position;
    beginInsertRows(QModelIndex(), position, position);
    m_byId.insert(data.id, m_rows.insert(position, std::make_unique<DownloadModelItem>(data)));
    endInsertRows();
    m_meter.addItem(data.id, data.size);
    if (!m_rateTimer.isActive())
        m_rateTimer.start();
}

void DownloadModel::updateDownload(DownloadRow data)
{
    DownloadModelItem *item = m_byId.value(data.id);
    if (!item)
        return;
    // The count starts over with a state report, so the next addProgress() measures its difference
    // from zero.
    item->data.transferred = 0;
    item->data.state = data.state;
    const int row = m_rows.indexOf(item);
    if (data.state == DownloadModelItem::Failed)
        moveRow(row, m_rows.size() - 1);
    else if (data.state == DownloadModelItem::Confirming)
        moveRow(row, 0);
    else
        changedRow(row, ProgressColumn, SizeColumn);
    // Starting a running timer would begin its interval again, and reports closer together than
    // 100 ms would then keep putting off the tick.
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void DownloadModel::addProgress(int id, qlonglong bytes, qlonglong total)
{
    Q_UNUSED(total)
    DownloadModelItem *item = m_byId.value(id);
    if (!item)
        return;
    // The report carries the running total of the file, while the meter takes what was added: 4000
    // after 1500 passes on 2500. In other states the total is stored but the meter is not told.
    const qint64 old = item->data.transferred;
    item->data.transferred = bytes;
    if (item->data.state == DownloadModelItem::Downloading)
        m_meter.addProgress(id, bytes - old);
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void DownloadModel::removeDownload(int id)
{
    DownloadModelItem *item = m_byId.value(id);
    if (!item)
        return;
    const int row = m_rows.indexOf(item);
    beginRemoveRows(QModelIndex(), row, row);
    m_byId.remove(id);
    m_meter.removeItem(id);
    // Holds the item until the function returns, since model indexes carry its pointer and views
    // may still use them until endRemoveRows() is done.
    const std::unique_ptr<DownloadModelItem> gone = m_rows.takeAt(row);
    endRemoveRows();
    if (m_rows.isEmpty()) {
        // Sends the totals without any row bytes now, because a tick that finds no rows sends
        // nothing. The progress timer stops itself on its next tick.
        pushProgress();
        m_rateTimer.stop();
    }
}

void DownloadModel::removeDownloadsForQueue(int queue)
{
    int removed = 0;
    // From the end: a removal leaves the rows before it where they are.
    for (int row = m_rows.size() - 1; row >= 0; --row) {
        if (m_rows.at(row)->data.id == queue) {
            removeDownload(queue);
            ++removed;
        }
    }
    log().info(QStringLiteral("Removed %1 files due to clear request for %2").arg(removed).arg(queue));
}

void DownloadModel::setGlobalProgress(Count completed, Count total)
{
    m_completed = completed;
    m_total = total;
    // Other totals wait for the next tick; a total of no files goes out at once, as there may be
    // no rows left to make a tick push it.
    if (m_total.count == 0)
        pushProgress();
}

void DownloadModel::queueChanged(
    qlonglong completedfiles, qlonglong completedbytes, qlonglong totalfiles, qlonglong totalbytes)
{
    m_completed = Count(qint32(completedfiles), completedbytes);
    m_total = Count(qint32(totalfiles), totalbytes);
    pushProgress();
}

void DownloadModel::rateTimeout()
{
    m_meter.tick();
}

void DownloadModel::rateStep()
{
    m_meter.tick();
    // One range from the first row to the last covers every rate, and the empty role list means
    // that all roles may have changed. Without rows there is no last index to name.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, ProgressColumn), index(m_rows.size() - 1, SizeColumn), {});
    if (m_rows.isEmpty()) {
        m_progressTimer.stop();
        return;
    }
    pushProgress();
}

void DownloadModel::updateProgressTimeout()
{
    if (m_rows.isEmpty()) {
        m_progressTimer.stop();
        return;
    }
    pushProgress();
}

void DownloadModel::pushProgress()
{
    // Only the bytes grow, not the file count: 2 files with 5000 bytes and rows at 300 and 700
    // give 2 files with 6000 bytes.
    Count completed = m_completed;
    for (const DownloadModelItem *item : qAsConst(m_rows))
        completed.bytes += item->data.transferred;
    emit downloadProgress(completed, m_total, m_meter.rate());
}

// Takes the final position of the row. Moving row 1 to 4 is announced with destination 5, moving
// row 4 to 0 with destination 0. Qt refuses a move onto the same place, so that case becomes a
// plain change signal.
void DownloadModel::moveRow(int from, int to)
{
    if (from < 0 || from == to) {
        changedRow(from, ProgressColumn, SizeColumn);
        return;
    }
    // beginMoveRows names the gap the row goes before.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    m_rows.move(from, to);
    endMoveRows();
}

void DownloadModel::changedRow(int row, int first, int last)
{
    if (row < 0)
        return;
    emit dataChanged(index(row, first), index(row, qMin(last, int(SizeColumn))), {});
}
