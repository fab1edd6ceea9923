/*
 * Presents the treeItem tree to Qt's views and merges folder listings, search results and
 * thumbnails into it. The account node m_root is not shown: its children are the top-level rows,
 * and an invalid index stands for it. Listings are filtered into loose nodes first and then
 * inserted as a block between the begin and end calls that views rely on. Drawing a row can
 * request its thumbnail, which imageLoadingComplete() later puts on the index remembered in
 * m_pendingThumbnails.
 */
#include "treemodel.h"

#include "hcfolder.h"
#include "hcsettings.h"
#include "imageloader.h"
#include "logger.h"
#include "treeitem.h"

#include <QSet>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("TREEMODEL"));
}

} // namespace

treeModel::treeModel(HNetworkAccessManager *access, const HCFolder &root, QObject *parent)
    : QAbstractItemModel(parent)
{
    // The loader is shared through instance(); the access manager passed in is used only when none
    // exists yet.
    ImageLoader *loader = ImageLoader::instance();
    if (!loader)
        loader = ImageLoader::create(app_dir_path(), access);
    // The direct connection makes the slot run inside the emit in decoration(), so the node is
    // already pending when that call goes on.
    connect(this, &treeModel::startLoadingPlease, this, &treeModel::startLoadingIcon, Qt::DirectConnection);
    connect(loader, &ImageLoader::gotImage, this, &treeModel::imageLoadingComplete);

    m_root = std::make_unique<treeItem>(HCSettings::instance()->uname(), nullptr);
    for (const auto &device : root.devices) {
        // Entries of the type "Harvo", in any letter case, and entries without a name get no
        // device row.
        if (device.second.compare(QLatin1String("Harvo"), Qt::CaseInsensitive) == 0 || device.first.isEmpty())
            continue;
        auto node = std::make_unique<treeItem>(device.first, m_root.get());
        node->setDeviceType(device.second);
        m_root->appendChild(std::move(node));
    }
    for (treeItem::Kind kind : { treeItem::PhotosRoot, treeItem::ArchiveRoot, treeItem::TrashRoot })
        m_root->appendChild(std::make_unique<treeItem>(kind, m_root.get()));
    m_showToolTips = HCSettings::instance()->useDownloadwizardToolTip();
}

treeModel::~treeModel() = default;

// Gives null for an invalid index and for one of another model, such as a proxy, whose internal
// pointer would not be a treeItem.
treeItem *treeModel::itemFromIndex(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<treeItem *>(index.internalPointer());
}

// The root maps to the invalid index, as the begin and end calls expect for top-level rows. Other
// nodes are given in column 0, where their children hang.
QModelIndex treeModel::indexOfItem(treeItem *item) const
{
    if (!item || item == m_root.get() || !item->parentItem())
        return QModelIndex();
    return createIndex(item->row(), 0, item);
}

QModelIndex treeModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex() checks row and column against rowCount() and columnCount(), so the child lookup
    // below stays in range.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    treeItem *parentItem = parent.isValid() ? itemFromIndex(parent) : m_root.get();
    treeItem *child = parentItem ? parentItem->child(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex treeModel::parent(const QModelIndex &index) const
{
    treeItem *item = itemFromIndex(index);
    if (!item)
        return QModelIndex();
    treeItem *parentItem = item->parentItem();
    if (!parentItem || parentItem == m_root.get())
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int treeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only cells of column 0 have children.
    if (parent.column() > 0)
        return 0;
    const treeItem *item = parent.isValid() ? itemFromIndex(parent) : m_root.get();
    return item ? item->childCount() : 0;
}

int treeModel::columnCount(const QModelIndex &) const
{
    return 10;
}

Qt::ItemFlags treeModel::flags(const QModelIndex &index) const
{
    treeItem *item = itemFromIndex(index);
    if (!item)
        return Qt::NoItemFlags;
    if (index.column() == 3 && item->revisionRow())
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QVariant treeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const titles[]
        = { "Navigate", "State", "Size", "Modified last", "Uploaded last", "Md5", "Revisions", "Created" };
    // Sections 8 and 9 lie within columnCount() but have no title.
    if (section < 0 || section >= 8)
        return QVariant();
    return QString::fromLatin1(titles[section]);
}

QVariant treeModel::data(const QModelIndex &index, int role) const
{
    treeItem *item = itemFromIndex(index);
    if (!item)
        return QVariant();
    switch (role) {
    case Qt::ToolTipRole:
        // Only nodes with file details have the values that the tip shows.
        if (!item->detailed() || !m_showToolTips)
            return QVariant();
        return QStringLiteral("\n\t%1\n\n    Full path:\t%2    \n    Md5:      \t%3\n    Size:     \t%4\n"
                              "    Uploaded: \t%5\n")
            .arg(item->data(0).toString(), item->remotePath(), item->data(5).toString(),
                item->data(2).toString(), item->data(4).toString());
    case Qt::DisplayRole:
        return item->data(index.column());
    case Qt::DecorationRole:
        if (index.column() != 0 || item->searchRow())
            return QVariant();
        return decoration(item, index);
    case Qt::CheckStateRole:
        // A search row shows a ticked box; clicking it reaches setData(), which removes the row.
        return index.column() == 0 && item->searchRow() ? QVariant(int(Qt::Checked)) : QVariant();
    case RemotePathRole:
        return item->remotePath();
    case DetailedRole:
        return item->detailed();
    case DeviceOrArchiveRole:
        return item->isDevice() || item->kind() == treeItem::ArchiveRoot;
    case SharedRole:
        return item->isShared();
    default:
        return QVariant();
    }
}

// Returns a picture at once in every case. A cached thumbnail is stored in the node straight away;
// otherwise loading starts and the node's present icon serves until dataChanged is emitted.
QVariant treeModel::decoration(treeItem *item, const QModelIndex &index) const
{
    if (!item->isPreviewable() || item->thumbnailLoaded() || item->md5().isEmpty())
        return item->icon();
    ImageLoader *loader = ImageLoader::instance();
    if (loader && loader->isCached(item->md5(), 1)) {
        item->setIcon(loader->icon(item->md5(), 1));
        return item->icon();
    }
    // Views ask again at each repaint, and the pending flag keeps that from starting the same load
    // twice. The persistent index follows the row if others are inserted or removed meanwhile.
    if (loader && !item->thumbnailPending())
        emit const_cast<treeModel *>(this)->startLoadingPlease(item, QPersistentModelIndex(index));
    return item->icon();
}

void treeModel::startLoadingIcon(treeItem *item, const QPersistentModelIndex &index)
{
    ImageLoader *loader = ImageLoader::instance();
    if (!loader || !item)
        return;
    const QString key = item->thumbnailKey();
    item->setThumbnailPending(true);
    // Entered before load() is called, so that the entry is there however soon the image arrives.
    // A second request under the same key replaces the index of the first.
    m_pendingThumbnails.insert(key, index);
    loader->load(key, item->md5(), 1);
}

void treeModel::imageLoadingComplete(const QString &uri, const QString &md5)
{
    ImageLoader *loader = ImageLoader::instance();
    const auto it = m_pendingThumbnails.find(uri);
    if (!loader || it == m_pendingThumbnails.end())
        return;
    const QIcon icon = loader->icon(md5, 1);
    if (icon.isNull())
        return;
    // Copied first, because erase() invalidates the iterator.
    const QPersistentModelIndex index = *it;
    m_pendingThumbnails.erase(it);
    treeItem *item = itemFromIndex(index);
    // The row may have been removed while its image was loading; the persistent index is invalid
    // then.
    if (!index.isValid() || !item)
        return;
    item->setIcon(icon);
    emit dataChanged(index, index);
}

bool treeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    treeItem *item = itemFromIndex(index);
    // The new value is not looked at, since the box is shown ticked and a change can only mean
    // removal. Search rows sit directly under the root, so index.row() is the top-level row.
    if (item && index.column() == 0 && role == Qt::CheckStateRole && item->searchRow()) {
        log().debug(QStringLiteral("Removing search... %1").arg(index.row()));
        removeTopLevel(index.row());
        return true;
    }
    return QAbstractItemModel::setData(index, value, role);
}

// A row taken out of the tree goes by deleteLater(): the signals of its
// removal reach those that hold it (the window's search, a detail dialog)
// while it still stands.
void treeModel::removeTopLevel(int row)
{
    if (!m_root->child(row))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    std::unique_ptr<treeItem> node = m_root->takeChild(row);
    endRemoveRows();
    // The counter and the text list must match the search rows in the tree, because
    // addSearchResults() computes positions from one and looks for earlier searches in the other.
    if (node->searchRow()) {
        m_searchRowCount = qMax(0, m_searchRowCount - 1);
        m_searchTexts.removeAll(node->searchText());
        emit removedSearch(node->searchText());
    }
    node.release()->deleteLater();
}

void treeModel::insertChildren(treeItem *parent, Nodes nodes, bool asFiles)
{
    // Keys already held, and repeats within this listing, are dropped first,
    // so the insertion can be announced as one block of rows.
    Nodes fresh;
    QSet<QString> seen;
    for (std::unique_ptr<treeItem> &node : nodes) {
        const QString key = node->key();
        // addFile() and appendChild() would refuse these nodes after the row range was announced,
        // leaving views with a wrong row count.
        if (parent->hasKey(key) || seen.contains(key))
            continue;
        seen.insert(key);
        fresh.push_back(std::move(node));
    }
    // An empty block would announce a last row before its first.
    if (fresh.empty())
        return;
    const QModelIndex parentIndex = indexOfItem(parent);
    const int first = parent->childCount();
    // With 4 children and 3 fresh nodes this announces rows 4 to 6.
    beginInsertRows(parentIndex, first, first + int(fresh.size()) - 1);
    for (std::unique_ptr<treeItem> &node : fresh) {
        // The choice affects only which of the parent's counters grows.
        if (asFiles)
            parent->addFile(std::move(node));
        else
            parent->appendChild(std::move(node));
    }
    endInsertRows();
}

bool treeModel::liesInTrash(treeItem *item) const
{
    for (treeItem *node = item; node && node != m_root.get(); node = node->parentItem()) {
        if (node->kind() == treeItem::TrashRoot)
            return true;
    }
    return false;
}

treeModel::Nodes treeModel::folderNodes(treeItem *item, const HCFolder &listing) const
{
    if (listing.deleted)
        log().warn(QStringLiteral("Deleted folder detected : %1").arg(listing.path));
    Nodes folders;
    // A repeated merge builds this row again, and insertChildren() drops it as a key already held.
    if (!item->detailed())
        folders.push_back(std::make_unique<treeItem>(QStringLiteral(".."), item));
    for (const FolderEntry &entry : listing.folders) {
        auto node = std::make_unique<treeItem>(entry.first, item);
        // Folders inside a deleted folder count as deleted, whatever their own entry says.
        node->setDeleted(entry.second || item->deleted());
        folders.push_back(std::move(node));
    }
    return folders;
}

// Outside the trash, files whose state is not COMPLETED give null, which callers skip; inside the
// trash files of any state get a node.
std::unique_ptr<treeItem> treeModel::fileNode(const HCFile &file, treeItem *item, bool inTrash)
{
    if (!inTrash && file.state() != QLatin1String("COMPLETED"))
        return nullptr;
    return std::make_unique<treeItem>(file, item, QString(), false);
}

// Merging only adds: rows that the new listing no longer names stay until invalidateRow() clears
// them. Folders go in before files, so on a first merge they come first.
void treeModel::mergeFolder(treeItem *item, const QModelIndex &, const HCFolder &listing)
{
    if (!item)
        return;
    const bool inTrash = liesInTrash(item);
    insertChildren(item, folderNodes(item, listing), false);

    if (item->detailed()) {
        // A file whose revisions were asked for: one row per new revision number.
        Nodes rows;
        QSet<qint32> numbers;
        for (const FileRevision &revision : listing.revisions) {
            const qint32 number = qint32(revision.number);
            // The item learns of new numbers only in the loop below, so repeats within the listing
            // are caught by the local set. This keeps the announced range equal to the rows that
            // addRevision() accepts.
            if ((!inTrash && revision.state != QLatin1String("COMPLETED")) || item->hasRevision(number)
                || numbers.contains(number))
                continue;
            numbers.insert(number);
            rows.push_back(std::make_unique<treeItem>(revision, item));
        }
        if (!rows.empty()) {
            const int first = item->childCount();
            beginInsertRows(indexOfItem(item), first, first + int(rows.size()) - 1);
            for (std::unique_ptr<treeItem> &row : rows)
                item->addRevision(std::move(row));
            endInsertRows();
        }
    } else {
        Nodes files;
        for (const HCFile &file : listing.files) {
            if (std::unique_ptr<treeItem> node = fileNode(file, item, inTrash))
                files.push_back(std::move(node));
        }
        insertChildren(item, std::move(files), true);
    }
}

// Returns false with the tree unchanged if the item is null or the body cannot be parsed. The
// error text is set only in the second case, and error may be null.
bool treeModel::mergeListing(treeItem *item, const QString &path, const QByteArray &body, QString *error)
{
    if (!item)
        return false;
    if (item->detailed()) {
        HCFolder listing = HCFolder::fromXml(body);
        listing.path = path;
        if (listing.error) {
            if (error)
                *error = listing.errorString;
            return false;
        }
        mergeFolder(item, indexOfItem(item), listing);
        return true;
    }
    const bool inTrash = liesInTrash(item);
    Nodes files;
    // Files become nodes while the body is still being parsed, but they stay outside the tree. If
    // an error turns up later, they are freed with the local list.
    HCFolder listing = HCFolder::fromXml(body, [&files, item, inTrash](HCFile &&file) {
        if (std::unique_ptr<treeItem> node = fileNode(file, item, inTrash))
            files.push_back(std::move(node));
    });
    listing.path = path;
    if (listing.error) {
        if (error)
            *error = listing.errorString;
        return false;
    }
    insertChildren(item, folderNodes(item, listing), false);
    insertChildren(item, std::move(files), true);
    return true;
}

// Returns the top-level position of the search row, or -1 if its name is taken. The row is filled
// before it joins the tree, so views see a single insertion and its results need no announcement
// of their own.
int treeModel::addSearchResults(const QList<HCFile> &files, const QString &searchText)
{
    auto row = std::make_unique<treeItem>(tr(" Search : %1").arg(searchText), m_root.get());
    row->markSearchRow(searchText);
    for (const HCFile &file : files)
        row->addFile(std::make_unique<treeItem>(file, row.get(), searchText, true));
    int position = -1;
    if (m_searchTexts.contains(searchText)) {
        for (int i = 0; i < m_root->childCount(); ++i) {
            treeItem *old = m_root->child(i);
            if (old->searchRow() && old->searchText() == searchText) {
                position = i;
                break;
            }
        }
    }
    if (position >= 0) {
        // A repeated search replaces its old row in place. One search row goes and one with the
        // same text comes, so m_searchRowCount and m_searchTexts stay as they are.
        beginRemoveRows(QModelIndex(), position, position);
        std::unique_ptr<treeItem> old = m_root->takeChild(position);
        endRemoveRows();
        if (old)
            old.release()->deleteLater();
        beginInsertRows(QModelIndex(), position, position);
        m_root->insertChild(position, std::move(row));
        endInsertRows();
        log().debug(QStringLiteral("updated search %1 pos %2").arg(searchText).arg(position));
        return position;
    }
    // Checked before beginInsertRows(), since a refusal by insertChild() after it would leave an
    // announced row missing.
    if (m_root->hasKey(row->key())) {
        // A device of that very name: the row could not be held beside it.
        log().warn(QStringLiteral("Search row %1 clashes with a device").arg(searchText));
        return -1;
    }
    // The new row goes behind devices and fixed roots but before an older search row. With 6
    // children, one of them a search row, it lands at 5 and the older one moves to 6.
    position = m_root->childCount() - m_searchRowCount;
    const treeItem *added = row.get();
    beginInsertRows(QModelIndex(), position, position);
    m_root->insertChild(position, std::move(row));
    endInsertRows();
    ++m_searchRowCount;
    m_searchTexts.append(searchText);
    log().debug(QStringLiteral("inserted search %1 pos %2").arg(searchText).arg(position));
    if (m_searchTexts.size() > 1) {
        // One search row at a time: the older one goes.
        const int last = m_root->childCount() - 1;
        treeItem *older = m_root->child(last);
        if (older && older->searchRow() && older != added) {
            beginRemoveRows(QModelIndex(), last, last);
            std::unique_ptr<treeItem> taken = m_root->takeChild(last);
            endRemoveRows();
            // Unlike removeTopLevel(), this does not emit removedSearch.
            m_searchTexts.removeAll(taken->searchText());
            --m_searchRowCount;
            taken.release()->deleteLater();
        }
    }
    // The removed row lay behind the new one, so the position still holds.
    return position;
}

// Returns how many rows were really added: 100 files of which 3 are already listed under the same
// path give 97. A row taken out of the tree has no parent any more and gets 0, but the pointer
// must still be alive.
int treeModel::appendSearchResults(treeItem *searchRow, const QList<HCFile> &files)
{
    if (!searchRow || !searchRow->searchRow() || searchRow->parentItem() != m_root.get())
        return 0;
    Nodes results;
    for (const HCFile &file : files)
        results.push_back(std::make_unique<treeItem>(file, searchRow, searchRow->searchText(), true));
    const int before = searchRow->childCount();
    insertChildren(searchRow, std::move(results), true);
    return searchRow->childCount() - before;
}

// Joins the column-0 texts, so fixed roots appear under their translated names, unlike in
// remotePath(). An invalid index gives the account name alone.
QString treeModel::pathOfIndex(const QModelIndex &index) const
{
    QStringList parts;
    for (treeItem *node = itemFromIndex(index); node && node != m_root.get(); node = node->parentItem())
        parts.prepend(node->data(0).toString());
    QString path = m_root->name();
    for (const QString &part : qAsConst(parts))
        path += QLatin1Char('/') + part;
    return path;
}

void treeModel::updateIndex(const QModelIndex &index)
{
    if (!index.isValid()) {
        log().debug(QStringLiteral("Invalid index... cannot update"));
        return;
    }
    emit dataChanged(index, index);
}

void treeModel::invalidateRow(const QModelIndex &index)
{
    treeItem *item = itemFromIndex(index);
    if (!item) {
        log().trace(QStringLiteral("No item to invalidate"));
        return;
    }
    if (item->childCount() > 0) {
        // Children belong to column 0, so an index from another column is moved there first.
        beginRemoveRows(index.sibling(index.row(), 0), 0, item->childCount() - 1);
        item->clearChildren();
        endRemoveRows();
    } else {
        // Nothing to announce, but the call still resets the loaded state of an empty folder so
        // that it can be filled anew.
        item->clearChildren();
    }
}

void treeModel::removeNonLink(const QModelIndex &, treeItem *) { }

void treeModel::retranslate()
{
    for (int i = 0; i < m_root->childCount(); ++i) {
        treeItem *child = m_root->child(i);
        // Devices and search rows are Ordinary and keep their text; only the fixed roots have
        // names to translate.
        if (child->kind() == treeItem::Ordinary)
            continue;
        child->retranslate();
        const QModelIndex at = index(i, 0);
        emit dataChanged(at, at);
    }
}
