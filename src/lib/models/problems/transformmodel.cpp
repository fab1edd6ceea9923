/*
 * Keeps a list of name transforms and blocked operations for views, in order of arrival. Reports
 * come in through added and added_block and leave through removed and removed_block; append and
 * dropRow do the actual change. These two keep m_rows and m_byId in step, so other code should not
 * touch either container directly. Both kinds of row share one id space in m_byId, which is why
 * removals check the type of the row they find.
 */
#include "transformmodel.h"

#include "blockitem.h"
#include "blocktexts.h"
#include "logger.h"
#include "transformmodelitem.h"
#include "transforms/index.h"

#include <QCoreApplication>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("TRM"));
    return logger;
}

} // namespace

transformmodel::transformmodel(QObject *parent)
    : QAbstractItemModel(parent)
{
    // Needed so that these pointers can travel through queued connections between threads.
    qRegisterMetaType<transforms::transform_ptr>("transforms::transform_ptr");
    qRegisterMetaType<transforms::blockerror_ptr>("transforms::blockerror_ptr");
    // A block that arrives before the application's texts still gets words.
    m_shortText = [this](qint32 action) { return blocktexts::shortText(action, m_brand); };
    // The lambda reads m_brand when it is called, so it uses the brand of that moment and not the
    // one at construction.
    m_longText
        = [this](qint32 action) { return blocktexts::longText(action, m_brand, QString(), QString()); };
}

// The rows' type is complete only here.
transformmodel::~transformmodel() = default;

QModelIndex transformmodel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column, m_rows.at(row));
}

QModelIndex transformmodel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int transformmodel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int transformmodel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

Qt::ItemFlags transformmodel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return index.column() == 0 ? flags | Qt::ItemIsEditable : flags;
}

// Edit and check roles get an empty value before the item is asked, so no item needs to handle
// them.
QVariant transformmodel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole || role == Qt::CheckStateRole
        || index.row() >= m_rows.size())
        return QVariant();
    return m_rows.at(index.row())->data(index.column(), role);
}

QVariant transformmodel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return QCoreApplication::translate("", "Description");
    if (section == 1)
        return QCoreApplication::translate("", "Path");
    return QVariant();
}

// Connects name transforms alone; reports of blocks have to be connected to added_block and
// removed_block separately.
void transformmodel::connectSource(transforms::index *registry)
{
    connect(registry, &transforms::index::added, this, &transformmodel::added);
    connect(registry, &transforms::index::removed, this, &transformmodel::removed);
}

// An empty function leaves the present one in place, since items call theirs without a check. Rows
// already in the list keep the functions they were built with.
void transformmodel::setTexts(TextFn shortText, TextFn longText)
{
    if (shortText)
        m_shortText = std::move(shortText);
    if (longText)
        m_longText = std::move(longText);
}

// Sums the blocked operations by group and leaves out name transforms. Kinds 1, 5, 10 and 12 give
// one deleteFile and two downloads; 12 is in no group, so the sums can be less than the number of
// blocks.
transformmodel::Counts transformmodel::countByKind() const
{
    Counts counts;
    for (const transformmodeliteminterface *row : m_rows) {
        if (row->type() != transformmodeliteminterface::BlockType)
            continue;
        // static_cast checks nothing at run time, so the type test above must come first.
        switch (static_cast<const blockitem *>(row)->action()) {
        case 1:
            ++counts.deleteFile;
            break;
        case 2:
            ++counts.deleteFolder;
            break;
        case 5:
        case 6:
        case 7:
        case 10:
            ++counts.download;
            break;
        case 3:
        case 4:
        case 8:
        case 9:
            ++counts.upload;
            break;
        case 11:
            ++counts.other;
            break;
        default:
            break;
        }
    }
    return counts;
}

// Null for an unknown id. The pointer is valid until the row is dropped or replaced.
transformmodeliteminterface *transformmodel::item(int id) const
{
    return m_byId.value(id);
}

// The callback must not add or remove rows, as the loop walks them by number. A column outside 0
// and 1 yields invalid indexes.
void transformmodel::forEachIndex(const std::function<void(const QModelIndex &)> &callback, int column) const
{
    for (int row = 0; row < m_rows.size(); ++row)
        callback(index(row, column));
}

// Makes views lay out their rows again, for example when heights changed; neither order nor
// content is touched.
void transformmodel::relayout()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void transformmodel::append(std::unique_ptr<transformmodeliteminterface> row)
{
    // A second report under a known id replaces the first, which could never be removed otherwise.
    if (transformmodeliteminterface *old = m_byId.value(row->id()))
        dropRow(old);
    // Taken after a possible drop, because the new row's position must fit the shortened list.
    // With 3 rows left, n is 3.
    const int n = m_rows.size();
    beginInsertRows(QModelIndex(), n, n);
    // The id and the address are read before the move below leaves row empty.
    m_byId.insert(row->id(), row.get());
    m_rows.append(std::move(row));
    endInsertRows();
}

// The row must be in the list, otherwise position would be -1.
void transformmodel::dropRow(transformmodeliteminterface *row)
{
    const int position = m_rows.indexOf(row);
    beginRemoveRows(QModelIndex(), position, position);
    m_byId.remove(row->id());
    // Holds the item until the function returns, so the address stored in indexes stays valid
    // while views react to endRemoveRows.
    const std::unique_ptr<transformmodeliteminterface> gone = m_rows.takeAt(position);
    endRemoveRows();
}

void transformmodel::added(transforms::transform_ptr tr)
{
    if (!tr)
        return;
    append(std::make_unique<transformmodelitem>(tr, m_brand));
}

// Paths are compared exactly, letter case included. If block 7 on a path is followed by block 9 on
// the same one, row 7 goes and row 9 is appended at the end; no removed_id is sent for 7.
void transformmodel::added_block(transforms::blockerror_ptr br)
{
    if (!br)
        return;
    // One block per path: a newer block replaces the older one. A name
    // transform of the same path keeps its own row.
    transformmodeliteminterface *replaced = nullptr;
    for (transformmodeliteminterface *row : m_rows) {
        if (row->type() == transformmodeliteminterface::BlockType
            && row->data(transformmodeliteminterface::PathColumn, Qt::DisplayRole).toString() == br->path) {
            log().trace(
                QStringLiteral("Duplicate block add:[%2 != %3] %1").arg(br->path).arg(br->id).arg(row->id()));
            // The row is noted here and dropped after the loop, because dropping it now would
            // change the list under the iteration.
            replaced = row;
            break;
        }
    }
    auto row = std::make_unique<blockitem>(
        br->id, br->path, br->type, br->detail, m_shortText, m_longText, m_brand);
    if (replaced)
        dropRow(replaced);
    append(std::move(row));
}

void transformmodel::removed(transforms::transform_ptr tr)
{
    if (!tr)
        return;
    transformmodeliteminterface *row = m_byId.value(tr->id);
    if (!row || row->type() != transformmodeliteminterface::TransformType) {
        log().warn(QStringLiteral("Non existant transform : %1 removed").arg(tr->id));
        return;
    }
    // Sent before the row goes, so a listener called directly can still look it up with item().
    emit removed_id(tr->id);
    dropRow(row);
}

// Removes the row if the id belongs to a block; an id that is unknown or belongs to a name
// transform is logged and nothing changes. A block replaced earlier ends up here as unknown.
void transformmodel::removed_block(int block_id)
{
    transformmodeliteminterface *row = m_byId.value(block_id);
    if (!row || row->type() != transformmodeliteminterface::BlockType) {
        log().warn(QStringLiteral("Non existant block transform : %1 removed").arg(block_id));
        return;
    }
    emit removed_id(block_id);
    dropRow(row);
}
