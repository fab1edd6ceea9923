#include "downloadqueuemodel.h"

#include "counttext.h"
#include "logger.h"

#include <QDateTime>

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
    qRegisterMetaType<CountPair>("CountPair");
    qRegisterMetaType<DownloadJobDescription>("DownloadJobDescription");
    m_purgeTimer.setInterval(10000);
    connect(&m_purgeTimer, &QTimer::timeout, this, &DownloadQueueModel::purgeCompleted);
}

DownloadQueueModel::~DownloadQueueModel()
{
    qDeleteAll(m_rows);
}

QModelIndex DownloadQueueModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent) || row >= m_rows.size())
        return QModelIndex();
    return createIndex(row, column, m_rows.at(row));
}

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
    return parent.isValid() ? 0 : 6;
}

Qt::ItemFlags DownloadQueueModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return index.column() == 5 ? flags | Qt::ItemIsEditable : flags;
}

QVariant DownloadQueueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Queue *queue = m_rows.at(index.row());
    const int column = index.column();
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
    if (orientation != Qt::Horizontal || section < 0 || section > 5)
        return QVariant();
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
    m_aborted.insert(id);
    emit abort_please(id);
}

bool DownloadQueueModel::isComplete(int id) const
{
    const Queue *queue = m_byId.value(id);
    return queue && queue->completed == queue->total;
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

void DownloadQueueModel::forEachIndex(
    const std::function<void(const QModelIndex &)> &callback, int column) const
{
    for (int row = 0; row < m_rows.size(); ++row)
        callback(index(row, column));
}

const DownloadQueueModel::Queue *DownloadQueueModel::queueAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

void DownloadQueueModel::queue_started(int id, DownloadJobDescription description, CountPair total)
{
    if (m_byId.contains(id)) {
        queue_updated(id, total);
        return;
    }
    const int n = m_rows.size();
    beginInsertRows(QModelIndex(), n, n);
    auto *queue = new Queue;
    queue->to = description.path;
    queue->from = description.uri;
    queue->completed = total.done;
    queue->total = total.total;
    queue->id = id;
    m_rows.append(queue);
    m_byId.insert(id, queue);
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
    emit dataChanged(index(row, 0), index(row, 5), {});
}

void DownloadQueueModel::queue_completed(int id)
{
    if (!m_byId.contains(id))
        return;
    if (m_aborted.contains(id)) {
        removeQueueRow(id);
        return;
    }
    // A second completion keeps the first time.
    for (const auto &entry : qAsConst(m_completed)) {
        if (entry.first == id)
            return;
    }
    m_completed.append(qMakePair(id, m_clock()));
    if (!m_purgeTimer.isActive())
        m_purgeTimer.start();
    emit rows_updated();
}

void DownloadQueueModel::purgeCompleted()
{
    const qint64 now = m_clock();
    for (int i = 0; i < m_completed.size();) {
        const qint64 age = now - m_completed.at(i).second;
        if (age > KeepFinishedSecs) {
            const int id = m_completed.at(i).first;
            m_completed.removeAt(i);
            removeQueueRow(id);
            continue;
        }
        ++i;
    }
    if (m_completed.isEmpty())
        m_purgeTimer.stop();
}

void DownloadQueueModel::removeQueueRow(int id)
{
    Queue *queue = m_byId.take(id);
    if (!queue)
        return;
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
    m_rows.removeAt(position);
    endRemoveRows();
    delete queue;
}
