/*
 * Holds the failed uploads as a flat table with two indexes beside it: the rows by upload id, and
 * the number of rows per error code. The add, update and remove slots keep the list and both
 * indexes in step, so a change to how rows come or go has to cover all three. Views follow through
 * the model's own notifications, while errors_updated carries the row count to other listeners.
 */
#include "uploaderrormodel.h"

#include "uploaddata.h"

#include <QCoreApplication>

UploadErrorModel::UploadErrorModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    // A queued connection copies its arguments through the meta-type system, which finds the type
    // by this name; unregistered, the signal could not be delivered.
    qRegisterMetaType<UploadErrorManager::UploadError>("UploadErrorManager::UploadError");
}

QModelIndex UploadErrorModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // The internal pointer is the row object itself, so it dangles once the row is removed; data()
    // looks the row up by number instead.
    return createIndex(row, column, m_rows.at(row));
}

QModelIndex UploadErrorModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int UploadErrorModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int UploadErrorModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

Qt::ItemFlags UploadErrorModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled : Qt::ItemIsDropEnabled;
}

QVariant UploadErrorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const Row *row = m_rows.at(index.row());
    if (role == Qt::ToolTipRole)
        return row->path;
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return row->id;
    case 1:
        return row->path;
    case 2:
        return row->filename;
    case 3:
        return row->attempts;
    case 4:
        return row->error.message();
    default:
        return QVariant();
    }
}

QString UploadErrorModel::headerText(int section)
{
    switch (section) {
    case 0:
        return QCoreApplication::translate("", "ID");
    case 1:
        return QCoreApplication::translate("", "Path");
    case 2:
        return QCoreApplication::translate("", "Filename");
    case 3:
        return QCoreApplication::translate("", "Attempts");
    case 4:
        return QCoreApplication::translate("", "Error");
    default:
        return QString();
    }
}

QVariant UploadErrorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole) {
        if (section < 0 || section > 5)
            return QVariant();
        return int(section <= 2 ? Qt::AlignLeft : Qt::AlignRight);
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return headerText(section);
    return QVariant();
}

void UploadErrorModel::retryAll()
{
    emit retryPlease(-1);
}

int UploadErrorModel::errorCount(int code) const
{
    // value() does not insert, so asking for a code that has not occurred gives 0 and leaves the
    // hash as it was.
    return m_byCode.value(code, 0);
}

const UploadErrorModel::Row *UploadErrorModel::rowAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

void UploadErrorModel::addErrorUpload(UploadErrorManager::UploadError err)
{
    // An id already listed is ignored: a second row would take over the entry in m_byId and leave
    // the first out of reach by id.
    if (m_byId.contains(err.id))
        return;
    auto owned = std::make_unique<Row>();
    Row *row = owned.get();
    row->id = err.id;
    row->attempts = 1;
    row->path = err.path;
    row->filename = UploadData::fileNameOf(err.path);
    row->error = err.error;
    row->folder = err.mountpoint;
    // Taken before the append: with three rows present, the new one is announced as row 3 and
    // lands there.
    const int n = m_rows.size();
    beginInsertRows(QModelIndex(), n, n);
    m_rows.append(std::move(owned));
    m_byId.insert(row->id, row);
    ++m_byCode[int(row->error.code())];
    endInsertRows();
    emit errors_updated(m_rows.size());
}

void UploadErrorModel::updateErrorUpload(UploadErrorManager::UploadError err)
{
    Row *row = m_byId.value(err.id);
    if (!row)
        return;
    // The counts by code follow the row, so that the account-full check stays right.
    --m_byCode[int(row->error.code())];
    row->attempts = err.attempts;
    // The old code has to be counted down before this overwrites it: a row going from code 5 to 26
    // lowers the count for 5 and raises the one for 26.
    row->error = err.error;
    ++m_byCode[int(row->error.code())];
    const int position = m_rows.indexOf(row);
    // The empty role list tells views that any role may have changed, here across columns 0 to 4
    // of the row.
    emit dataChanged(index(position, 0), index(position, 4), {});
}

void UploadErrorModel::removeErrorUpload(int uploadid)
{
    Row *row = m_byId.value(uploadid);
    if (!row)
        return;
    const int position = m_rows.indexOf(row);
    beginRemoveRows(QModelIndex(), position, position);
    m_byId.remove(uploadid);
    // The local owner keeps the row alive until the function returns, as its error code is still
    // read for the count below.
    const std::unique_ptr<Row> gone = m_rows.takeAt(position);
    --m_byCode[int(row->error.code())];
    endRemoveRows();
    emit errors_updated(m_rows.size());
}

void UploadErrorModel::setServiceReachable(bool reachable)
{
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    emit errors_updated(m_rows.size());
}
