/*
 * Lists restore jobs in a flat table and follows each from its start to its removal.
 * queue_started() adds a row, queue_updated() and queue_retrying() change it, and
 * queue_completed() or a queue_ended() without failures puts it on m_completed, the list of rows
 * to drop after a while. A timer walks that list through purgeCompleted(), while clearQueue()
 * removes a row on request; both end in removeQueueRow(), which keeps m_rows, m_byId, m_aborted
 * and m_completed in step.
 */
#include "downloadqueuemodel.h"

#include "counttext.h"
#include "logger.h"

#include <QColor>
#include <QDateTime>

#include <algorithm>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DQM"));
    return logger;
}

constexpr qint64 KeepFinishedSecs = 600;

} // namespace

DownloadQueueModel::DownloadQueueModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    // Queued connections find argument types by these names, so they must match the spelling in
    // the signals and slots.
    qRegisterMetaType<CountPair>("CountPair");
    qRegisterMetaType<DownloadJobDescription>("DownloadJobDescription");
    RestoreJobResult::registerMetaType();
    m_purgeTimer.setInterval(10000);
    connect(&m_purgeTimer, &QTimer::timeout, this, &DownloadQueueModel::purgeCompleted);
}

QModelIndex DownloadQueueModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent) || row >= m_rows.size())
        return QModelIndex();
    return createIndex(row, column, m_rows.at(row));
}

// No row has children, so there is no parent to name; rowCount() and columnCount() give 0 below a
// row for the same reason.
QModelIndex DownloadQueueModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int DownloadQueueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DownloadQueueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 7;
}

Qt::ItemFlags DownloadQueueModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // The editable flag lets a view open a delegate's editor in this column; data() gives it no
    // text of its own.
    return index.column() == 5 ? flags | Qt::ItemIsEditable : flags;
}

QVariant DownloadQueueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Queue *queue = m_rows.at(index.row());
    const int column = index.column();
    if (column == StatusColumn) {
        // An ended job shows the short summary in the cell and the full result text in the tool
        // tip; before that both show the same status.
        if (role == Qt::DisplayRole)
            return queue->ended ? queue->result.summary() : statusText(queue->id);
        if (role == Qt::ToolTipRole)
            return statusText(queue->id);
        // The same test as in failedJobs(): failed files once the job has ended, a pending retry
        // before that. Change both together, or the count and the coloured rows will disagree.
        if (role == Qt::ForegroundRole
            && ((queue->ended && queue->result.failed.count > 0)
                || (!queue->ended && !queue->retrying.isEmpty())))
            return QColor(0xb3, 0x26, 0x1e);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant();
    }
    switch (role) {
    case Qt::TextAlignmentRole:
        if (column <= 2)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        if (column <= 4)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignCenter);
    case Qt::ToolTipRole:
        if (column == 1)
            return queue->from;
        if (column == 2)
            return queue->to;
        return QVariant();
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return queue->id;
        case 1:
            return queue->from;
        case 2:
            return queue->to;
        case 3:
            return countText(queue->completed);
        case 4:
            return countText(queue->total);
        default:
            return QVariant();
        }
    default:
        return QVariant();
    }
}

QVariant DownloadQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section > StatusColumn)
        return QVariant();
    if (section == StatusColumn) {
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft);
        return role == Qt::DisplayRole ? tr("Status") : QVariant();
    }
    if (role == Qt::TextAlignmentRole) {
        if (section <= 2)
            return int(Qt::AlignLeft);
        return section <= 4 ? int(Qt::AlignRight) : int(Qt::AlignCenter);
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Id");
    case 1:
        return tr("From");
    case 2:
        return tr("To");
    case 3:
        return tr("Completed");
    case 4:
        return tr("Total");
    default:
        return QString();
    }
}

void DownloadQueueModel::abort(int id)
{
    const Queue *queue = m_byId.value(id);
    if (!queue)
        return;
    log().info(QStringLiteral("Abort : %1 : %2").arg(id).arg(queue->to));
    // Noted before the signal, so a slot called directly already reads the aborting status. The
    // row itself stays until the job is reported ended and is then purged or cleared.
    m_aborted.insert(id);
    emit abort_please(id);
}

bool DownloadQueueModel::isComplete(int id) const
{
    const Queue *queue = m_byId.value(id);
    // An ended job counts as complete even if files are missing, so a failed one can be cleared.
    // Before the end the counts decide, and a job of 0 files out of 0 is complete from the start.
    return queue && (queue->ended || queue->completed == queue->total);
}

int DownloadQueueModel::failedJobs() const
{
    int failed = 0;
    for (const Queue *queue : m_rows)
        failed += (queue->ended && queue->result.failed.count > 0)
                || (!queue->ended && !queue->retrying.isEmpty())
            ? 1
            : 0;
    return failed;
}

QString DownloadQueueModel::statusText(int id) const
{
    const Queue *queue = m_byId.value(id);
    if (!queue)
        return QString();
    // The order sets the precedence: a result outranks an abort, and an abort outranks a retry.
    if (queue->ended)
        return queue->result.text();
    if (m_aborted.contains(id))
        return tr("Aborting...");
    return queue->retrying.isEmpty() ? tr("Restoring...")
                                     : tr("Retrying failed files: %1").arg(queue->retrying);
}

void DownloadQueueModel::clearQueue(int id)
{
    if (!m_byId.contains(id)) {
        log().warn(QStringLiteral("No such queue to clear : %1").arg(id));
        return;
    }
    if (!isComplete(id)) {
        log().warn(QStringLiteral("Cannot clear incomplete download : %1").arg(id));
        return;
    }
    removeQueueRow(id);
}

// The callback must not add or remove rows. The size is read again on each pass, so removing row 0
// during its own call would make the old row 1 the new row 0, and the loop would skip it.
void DownloadQueueModel::forEachIndex(
    const std::function<void(const QModelIndex &)> &callback, int column) const
{
    for (int row = 0; row < m_rows.size(); ++row)
        callback(index(row, column));
}

// The model keeps ownership; the pointer holds only until the row is removed. A row out of range
// gives null.
const DownloadQueueModel::Queue *DownloadQueueModel::queueAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

void DownloadQueueModel::queue_started(int id, DownloadJobDescription description, CountPair total)
{
    // A repeated start only refreshes the counts; the paths from the first one stay.
    if (m_byId.contains(id)) {
        queue_updated(id, total);
        return;
    }
    const int n = m_rows.size();
    beginInsertRows(QModelIndex(), n, n);
    auto queue = std::make_unique<Queue>();
    queue->to = description.path;
    queue->from = description.uri;
    queue->completed = total.done;
    queue->total = total.total;
    queue->id = id;
    // Entered before endInsertRows(), because views may then ask for the status at once, and
    // statusText() finds the job through this map.
    m_byId.insert(id, m_rows.append(std::move(queue)));
    endInsertRows();
}

void DownloadQueueModel::queue_updated(int id, CountPair total)
{
    Queue *queue = m_byId.value(id);
    if (!queue) {
        log().warn(QStringLiteral("Invalid update : %1").arg(id));
        return;
    }
    queue->completed = total.done;
    queue->total = total.total;
    const int row = m_rows.indexOf(queue);
    emit dataChanged(index(row, 0), index(row, StatusColumn), {});
}

void DownloadQueueModel::queue_completed(int id)
{
    if (!m_byId.contains(id))
        return;
    // A second completion keeps the first time.
    for (const auto &entry : qAsConst(m_completed)) {
        if (entry.first == id)
            return;
    }
    schedulePurge(id);
    emit rows_updated();
}

void DownloadQueueModel::queue_ended(int id, RestoreJobResult result)
{
    if (Queue *queue = m_byId.value(id)) {
        queue->ended = true;
        queue->result = result;
        queue->completed = result.restored;
        // A completion may already have put the job on the purge list, so a bad result has to take
        // it off again.
        if (result.outcome() == RestoreJobResult::Failed
            || result.outcome() == RestoreJobResult::PartlyFailed) {
            // Kept until cleared by hand.
            for (int i = 0; i < m_completed.size(); ++i) {
                if (m_completed.at(i).first == id) {
                    m_completed.removeAt(i);
                    break;
                }
            }
        } else if (std::none_of(m_completed.cbegin(), m_completed.cend(),
                       [id](const QPair<int, qint64> &entry) { return entry.first == id; })) {
            schedulePurge(id);
        }
        log().info(QStringLiteral("Ended : %1 : %2").arg(id).arg(result.text()));
        const int row = m_rows.indexOf(queue);
        emit dataChanged(index(row, 0), index(row, StatusColumn), {});
        emit rows_updated();
    }
    // Sent for an unknown id too, so listeners learn of the end of a job whose row is already
    // gone.
    emit job_ended(id, result);
}

void DownloadQueueModel::queue_retrying(int id, QString reason)
{
    Queue *queue = m_byId.value(id);
    if (!queue || queue->ended)
        return;
    // An empty text means that no retry is under way, so a missing reason needs a substitute or
    // the row would go on showing a normal restore.
    queue->retrying = reason.isEmpty() ? tr("the download failed") : reason;
    const int row = m_rows.indexOf(queue);
    emit dataChanged(index(row, StatusColumn), index(row, StatusColumn), {});
    emit job_retrying(id);
}

// Callers make sure the id is not listed yet: removeQueueRow() takes out just one entry, and a
// second would outlive its row.
void DownloadQueueModel::schedulePurge(int id)
{
    m_completed.append(qMakePair(id, m_clock()));
    if (!m_purgeTimer.isActive())
        m_purgeTimer.start();
}

void DownloadQueueModel::purgeCompleted()
{
    const qint64 now = m_clock();
    for (int i = 0; i < m_completed.size();) {
        const qint64 age = now - m_completed.at(i).second;
        // A job finished at 1000 still stays at 1600, where its age is exactly 600; the first tick
        // from 1601 on removes it. With a tick every 10 seconds that can take some seconds more.
        if (age > KeepFinishedSecs) {
            const int id = m_completed.at(i).first;
            // Removed before the row, so that the loop moves on even if the row no longer exists.
            // The next entry slides into place i, which is why i is not raised.
            m_completed.removeAt(i);
            removeQueueRow(id);
            continue;
        }
        ++i;
    }
    // schedulePurge() starts the timer again with the next finished job.
    if (m_completed.isEmpty())
        m_purgeTimer.stop();
}

void DownloadQueueModel::removeQueueRow(int id)
{
    Queue *queue = m_byId.take(id);
    if (!queue)
        return;
    // Forgotten with the row, or a later job with the same id would show as aborting from its
    // start.
    m_aborted.remove(id);
    // A row cleared by hand leaves the purge list too.
    for (int i = 0; i < m_completed.size(); ++i) {
        if (m_completed.at(i).first == id) {
            m_completed.removeAt(i);
            break;
        }
    }
    const int position = m_rows.indexOf(queue);
    beginRemoveRows(QModelIndex(), position, position);
    // Keeps the job alive past endRemoveRows(), since indexes made by index() carry its pointer;
    // it is freed on return.
    const std::unique_ptr<Queue> gone = m_rows.takeAt(position);
    endRemoveRows();
}
