/*
 * Narrows a treeModel to folders and files and keeps the ticks in a map keyed by service path
 * rather than by row. setData writes the map, while data, flags and selection read it; a row below
 * a ticked folder counts as ticked without an entry of its own. Choices that are deleted stay in
 * the map while hidden, but then neither count nor cover other rows. A changed tick or deleted
 * switch ends in selectionChanged, upon which listeners ask for the selection again.
 */
#include "downloadselectionmodel.h"

#include "treeitem.h"
#include "treemodel.h"

#include <QColor>
#include <QFont>

namespace {

// Name, size and when last modified.
bool shownColumn(int column)
{
    // A view sees these source columns as 0, 1 and 2, because the proxy numbers them without gaps.
    return column == 0 || column == 2 || column == 3;
}

} // namespace

// m_source must be set before setSourceModel, since the filter methods read it.
DownloadSelectionModel::DownloadSelectionModel(treeModel *source, Loader loader, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
    , m_loader(std::move(loader))
{
    setDynamicSortFilter(true);
    setSourceModel(source);
}

treeItem *DownloadSelectionModel::itemOf(const QModelIndex &proxyIndex) const
{
    return proxyIndex.isValid() ? m_source->itemFromIndex(mapToSource(proxyIndex)) : nullptr;
}

// Goes by exclusion, and does not rule out a device, which tickable refuses separately. Null gives
// false, so itemOf's result can be passed unchecked.
bool DownloadSelectionModel::isFolder(const treeItem *item)
{
    return item && !item->detailed() && !item->revisionRow() && !item->isDotDot() && !item->searchRow()
        && !item->searchResult();
}

// The item must not be null. The leading slash makes one spelling of each path, on which the map's
// keys and the slash count in tickable rely.
QString DownloadSelectionModel::pathOf(const treeItem *item)
{
    const QString path = item->remotePath();
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

// Three slashes are the least: "/account/device/folder" passes and "/account/device" does not.
bool DownloadSelectionModel::tickable(const treeItem *item)
{
    if (!item || item->isDotDot() || item->revisionRow() || item->searchRow() || item->searchResult()
        || item->isDevice() || item->kind() != treeItem::Ordinary)
        return false;
    // Only what lies inside a backup folder: account, device and folder at least.
    return pathOf(item).count(QLatin1Char('/')) >= 3;
}

bool DownloadSelectionModel::insideTicked(const QString &path) const
{
    // The added slash keeps a ticked "/a/b/Pic" from covering "/a/b/Pictures", and a folder from
    // covering itself. A hidden deleted folder covers nothing.
    for (auto it = m_ticked.constBegin(); it != m_ticked.constEnd(); ++it) {
        if (it->folder && shown(*it, it.key()) && path.startsWith(it.key() + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool DownloadSelectionModel::shown(const Choice &choice, const QString &path) const
{
    Q_UNUSED(path)
    return m_showDeleted || !choice.deleted;
}

void DownloadSelectionModel::setShowDeleted(bool show)
{
    if (show == m_showDeleted)
        return;
    // Set before the filter is invalidated, because filterAcceptsRow reads it. Ticks are kept, so
    // showing deleted items again brings theirs back.
    m_showDeleted = show;
    invalidateFilter();
    emit selectionChanged();
}

// If "/a/b/Docs/x.txt" is ticked and then "/a/b/Docs", both are in the map but only the folder is
// returned. Unticking the folder brings the file back as a choice of its own.
DownloadSelectionModel::Selection DownloadSelectionModel::selection() const
{
    Selection chosen;
    for (auto it = m_ticked.constBegin(); it != m_ticked.constEnd(); ++it) {
        if (!shown(*it, it.key()) || insideTicked(it.key()))
            continue;
        if (it->folder)
            chosen.folders.append(it.key());
        else
            chosen.files.append(it->file);
        Source source;
        source.path = it->shownPath;
        source.folder = it->folder;
        source.deleted = it->deleted;
        chosen.sources.append(source);
    }
    return chosen;
}

QVariant DownloadSelectionModel::data(const QModelIndex &index, int role) const
{
    // Deleted folders and files, shown while asked for, do not pass for live ones.
    if (role == Qt::ForegroundRole || role == Qt::FontRole || role == Qt::ToolTipRole) {
        const treeItem *item = itemOf(index);
        if (!item || !item->deleted())
            return QSortFilterProxyModel::data(index, role);
        if (role == Qt::ForegroundRole)
            return QColor(0x80, 0x80, 0x80);
        if (role == Qt::FontRole) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return tr("Deleted");
    }
    if (role != Qt::CheckStateRole)
        return QSortFilterProxyModel::data(index, role);
    // Only the name column carries a tick box; an invalid QVariant means that no box is drawn.
    treeItem *item = index.column() == 0 ? itemOf(index) : nullptr;
    if (!tickable(item))
        return QVariant();
    const QString path = pathOf(item);
    return m_ticked.contains(path) || insideTicked(path) ? int(Qt::Checked) : int(Qt::Unchecked);
}

Qt::ItemFlags DownloadSelectionModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index) & ~Qt::ItemIsEditable;
    treeItem *item = index.column() == 0 ? itemOf(index) : nullptr;
    // What a ticked folder holds comes with it and cannot be left out alone.
    if (tickable(item) && !insideTicked(pathOf(item)))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant DownloadSelectionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Name");
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool DownloadSelectionModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    treeItem *item = index.column() == 0 ? itemOf(index) : nullptr;
    if (role != Qt::CheckStateRole || !tickable(item))
        return QSortFilterProxyModel::setData(index, value, role);
    const QString path = pathOf(item);
    if (insideTicked(path))
        return false;
    if (value.toInt() == Qt::Checked) {
        // Copies what the job needs at the time of ticking, so selection never has to find the
        // tree item again.
        Choice choice;
        choice.folder = isFolder(item);
        choice.deleted = item->deleted();
        // Without the account's name, as the restore page's header names a place.
        choice.shownPath = m_source->pathOfIndex(mapToSource(index)).section(QLatin1Char('/'), 1);
        if (!choice.folder) {
            SyncManagerMessage::SyncFile &file = choice.file;
            file.name = item->name();
            file.remotePath = path;
            file.revision = qint32(item->revision());
            file.checksum = item->md5();
            file.size = item->size();
            // Clamped to what 32 unsigned bits hold instead of wrapping: -5 becomes 0 and
            // 5000000000 becomes 4294967295.
            file.modified = quint32(qBound<qint64>(0, item->modified(), 0xffffffffLL));
            file.deleted = item->deleted();
            file.state = SyncManagerMessage::SyncFile::Completed;
        }
        m_ticked.insert(path, choice);
    } else {
        m_ticked.remove(path);
    }
    emit dataChanged(index, index, { Qt::CheckStateRole });
    refreshBelow(index);
    emit selectionChanged();
    return true;
}

// Rows below take their tick from the folder, so a view must be told to redraw them. A dataChanged
// range has to share one parent, hence one signal per level.
void DownloadSelectionModel::refreshBelow(const QModelIndex &parent)
{
    const int rows = rowCount(parent);
    if (rows == 0)
        return;
    emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), { Qt::CheckStateRole });
    for (int row = 0; row < rows; ++row)
        refreshBelow(index(row, 0, parent));
}

bool DownloadSelectionModel::hasChildren(const QModelIndex &parent) const
{
    treeItem *item = itemOf(parent);
    // A folder not listed yet may hold anything.
    if (isFolder(item) && !item->loaded())
        return true;
    return QSortFilterProxyModel::hasChildren(parent);
}

// False for the invisible root, whose item is null, so the loader is never asked for the top
// level.
bool DownloadSelectionModel::canFetchMore(const QModelIndex &parent) const
{
    treeItem *item = itemOf(parent);
    return isFolder(item) && !item->loaded();
}

void DownloadSelectionModel::fetchMore(const QModelIndex &parent)
{
    treeItem *item = itemOf(parent);
    if (isFolder(item) && !item->loaded() && m_loader)
        m_loader(item);
}

bool DownloadSelectionModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const treeItem *item = m_source->itemFromIndex(m_source->index(sourceRow, 0, sourceParent));
    if (!item || item->isDotDot() || item->revisionRow() || item->searchRow() || item->searchResult())
        return false;
    return m_showDeleted || !item->deleted();
}

bool DownloadSelectionModel::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    return shownColumn(sourceColumn);
}
