/*
 * Builds a lazily listed tree of drives, folders and files and derives a tick, tooltip and colour
 * for each entry from exclude rules. Views come in through index(), canFetchMore() and
 * fetchMore(), and load() lists one folder at a time. A click goes through setData() into one of
 * two pending sets; commitExcludes() passes these to m_excluder and to listeners, and
 * excludesAdded() and excludesRemoved() take paths out again as they are confirmed. checkState()
 * and toolTip() read the pending sets before the rules already in force.
 */
#include "hfilesystemmodel.h"

#include "backup/mountpointmodel.h"
#include "filesystem.h"
#include "hfilesystemitem.h"
#include "logger.h"
#include "mounts.h"
#include "pathcase.h"
#include "sizeutils.h"
#include "textutils.h"

#include <QBrush>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QMimeDatabase>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HFSM"));
    return logger;
}

// Empty parts are dropped, so leading, doubled and trailing slashes do not count: "//nas/share/"
// gives nas and share, and "/" gives an empty list.
QStringList components(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString serverOf(const QString &path)
{
    // value(0) yields an empty string when the path has no parts, which callers test for before
    // adding a server.
    return components(path).value(0);
}

bool inside(const QString &folder, const QString &path)
{
    return isSubPath(folder, path);
}

QString typeText(const HFileSystemItem *item)
{
    // A drive can be a directory too, so it is tested first. The word stays untranslated because
    // isDriveAt() compares against it.
    if (item->isDrive())
        return QStringLiteral("Drive");
    if (item->info().isDir())
        return QObject::tr("Folder");
    // MatchExtension goes by the file name alone, so showing the type does not open the file.
    static const QMimeDatabase mimes;
    return mimes.mimeTypeForFile(item->info(), QMimeDatabase::MatchExtension).comment();
}

QIcon iconFor(const HFileSystemItem *item)
{
    if (item->isDrive())
        return QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    if (item->info().isDir())
        return QIcon::fromTheme(QStringLiteral("folder"));
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(item->info(), QMimeDatabase::MatchExtension);
    // The generic icon is the fallback when the theme has none for the exact type.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}

QStringList &driveRoots()
{
    static QStringList roots;
    return roots;
}

QFileInfoList drives()
{
    if (driveRoots().isEmpty())
        return QDir::drives();
    QFileInfoList result;
    for (const QString &root : qAsConst(driveRoots()))
        result.append(QFileInfo(root));
    return result;
}

} // namespace

void HFileSystemModel::setDriveRoots(const QStringList &roots)
{
    // The constructor reads this list once, so a change affects models created afterwards and
    // leaves the rows of existing ones alone.
    driveRoots() = roots;
}

// Fills the top level only; deeper rows wait for load(). mountpoints may be null: then no patterns
// are taken over and no servers are added.
HFileSystemModel::HFileSystemModel(
    const QString &path, MountpointModel *mountpoints, const QString &protectedPath, QObject *parent)
    : QAbstractItemModel(parent)
    , m_mountpoints(mountpoints)
    , m_excluder(std::make_unique<HExcluder>())
    , m_protected(protectedPath)
    , m_root(new HFileSystemItem)
    , m_currentPath(path)
    , m_headers { tr("Name"), tr("Size"), tr("Type"), tr("Date Modified") }
{
    if (m_mountpoints) {
        const HExcluder::HExcludes current = m_mountpoints->currentExcludes();
        for (const QString &pattern : current)
            m_excluder->add(pattern);
    }
    // excludeRelation() compares paths with these directly, which lets it tell an entry above an
    // exclude from one below it.
    for (const QString &pattern : m_excluder->absolutePatterns())
        m_absolutePatterns.insert(pattern);

    for (const QFileInfo &drive : drives()) {
        // Three characters are enough to recognise "A:/" in either case. That drive and optical
        // ones get no row.
        const QString root = drive.absoluteFilePath().left(3);
        if (root.compare(QLatin1String("A:/"), Qt::CaseInsensitive) == 0
            || platform::driveKind(drive.absoluteFilePath()) == platform::DriveKind::Optical)
            continue;
        new HFileSystemItem(drive, m_root);
    }
    if (!m_mountpoints)
        return;
    for (const Mountpoint &mp : m_mountpoints->mountpoints()) {
        if (mp.location != 3)
            continue;
        // A path such as "Z:/data" has its colon at position 1 and belongs to a drive letter, not
        // to a server row.
        if (mp.path.size() > 1 && mp.path.at(1) == QLatin1Char(':')) {
            log().trace(
                QStringLiteral("mapped network drives need not be added explicitly : %1").arg(mp.path));
            continue;
        }
        // Rows are per server, not per share: "//nas/one" and "//nas/two" both give nas, so the
        // second finds the row made for the first and adds nothing.
        const QString server = serverOf(mp.path);
        if (server.isEmpty() || topItemForServer(server))
            continue;
        log().trace(QStringLiteral("Should dd remote mountpoint to list : %1 %2").arg(server, mp.path));
        addTopLevel(QStringLiteral("//") + server);
    }
}

HFileSystemModel::~HFileSystemModel()
{
    delete m_root;
}

void HFileSystemModel::limitToFolder(const QString &folder)
{
    // Deleting the root leaves the item pointers inside existing indexes dangling, so the swap
    // happens within a model reset, which makes views drop their indexes.
    beginResetModel();
    delete m_root;
    m_root = new HFileSystemItem;
    // "/data/work/" becomes "/data/work". findByComponents() cuts this many characters off a
    // cleaned path, so both must be in the same form.
    m_folder = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    new HFileSystemItem(m_folder, m_root);
    endResetModel();
}

// With no limit set, m_folder is empty and no path counts as outside. The folder itself counts as
// inside.
bool HFileSystemModel::outsideFolder(const QString &path) const
{
    return !m_folder.isEmpty() && !platform::samePath(path, m_folder) && !isSubPath(m_folder, path);
}

HFileSystemItem *HFileSystemModel::addTopLevel(const QString &path)
{
    // The new row goes last, so its number is the child count before the item exists. The item is
    // created between the begin and end calls because that is what changes the rows.
    const int row = m_root->children().size();
    beginInsertRows(QModelIndex(), row, row);
    auto *item = new HFileSystemItem(QFileInfo(path), m_root);
    endInsertRows();
    return item;
}

// Compares server names exactly, case included, and passes over entries whose path does not begin
// with two slashes.
HFileSystemItem *HFileSystemModel::topItemForServer(const QString &server) const
{
    for (HFileSystemItem *child : m_root->children()) {
        if (child->path().startsWith(QLatin1String("//")) && serverOf(child->path()) == server)
            return child;
    }
    return nullptr;
}

QModelIndex HFileSystemModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only column 0 has children. The item pointer stored in the index is what itemAt() reads
    // back, so an index must not be used after its item is deleted.
    if ((parent.isValid() && parent.column() != 0) || column < 0 || column >= 4)
        return QModelIndex();
    HFileSystemItem *parentItem = itemAt(parent);
    HFileSystemItem *child = parentItem->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex HFileSystemModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    HFileSystemItem *parentItem = itemAt(child)->parentItem();
    // Top-level entries report an invalid parent, because m_root is never handed out as an index.
    if (!parentItem || parentItem == m_root)
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

QModelIndex HFileSystemModel::indexOf(HFileSystemItem *item) const
{
    if (!item || item == m_root)
        return QModelIndex();
    return createIndex(item->row(), 0, item);
}

// Counts the rows listed so far without reading the disk; canFetchMore() tells the view that more
// may follow.
int HFileSystemModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemAt(parent)->children().size();
}

int HFileSystemModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() && parent.column() != 0 ? 0 : 4;
}

bool HFileSystemModel::hasChildren(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return false;
    HFileSystemItem *item = itemAt(parent);
    // A folder not listed yet may have children; the view asks for them when it opens it.
    return item->isLoaded() ? !item->children().isEmpty() : item->isFolder();
}

bool HFileSystemModel::canFetchMore(const QModelIndex &parent) const
{
    HFileSystemItem *item = itemAt(parent);
    return !item->isLoaded() && item->isFolder() && (!parent.isValid() || parent.column() == 0);
}

void HFileSystemModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        load(itemAt(parent));
}

void HFileSystemModel::load(HFileSystemItem *item)
{
    if (item->isLoaded())
        return;
    // The listing is read first because beginInsertRows() needs the row range up front: five
    // entries are announced as rows 0 to 4.
    const QFileInfoList entries = item->listing();
    // An empty folder would give the range 0 to -1, which beginInsertRows() does not accept, so
    // the empty list is set without announcing rows.
    if (entries.isEmpty()) {
        item->setChildren(entries);
        return;
    }
    beginInsertRows(indexOf(item), 0, entries.size() - 1);
    item->setChildren(entries);
    endInsertRows();
}

// An invalid index stands for the invisible root, so the result is not null and callers use it
// unchecked.
HFileSystemItem *HFileSystemModel::itemAt(const QModelIndex &index) const
{
    if (!index.isValid() || !index.internalPointer())
        return m_root;
    return static_cast<HFileSystemItem *>(index.internalPointer());
}

QString HFileSystemModel::pathAt(const QModelIndex &index) const
{
    return itemAt(index)->path();
}

bool HFileSystemModel::isFolderAt(const QModelIndex &index) const
{
    return itemAt(index)->isFolder();
}

bool HFileSystemModel::isDriveAt(const QModelIndex &index) const
{
    HFileSystemItem *item = itemAt(index);
    return !item->isRoot() && typeText(item) == QLatin1String("Drive");
}

qint64 HFileSystemModel::sizeAt(const QModelIndex &index) const
{
    HFileSystemItem *item = itemAt(index);
    // Folders count as 0, and the size sort of the proxy model works with that value.
    return item->isFolder() || item->isRoot() ? 0 : item->info().size();
}

// Walks down one name at a time and returns null as soon as a name is missing. With loading set,
// each folder is listed before it is searched, so unopened folders can be reached; without it,
// only rows already present are found.
HFileSystemItem *HFileSystemModel::findByComponents(const QString &path, bool loading)
{
    if (!m_folder.isEmpty()) {
        const QString clean = QDir::cleanPath(path);
        HFileSystemItem *top = m_root->child(0);
        if (!top || outsideFolder(clean))
            return nullptr;
        HFileSystemItem *item = top;
        // With m_folder "/data/work" and path "/data/work/a/b", the rest is "/a/b" and the walk
        // goes to a, then b. The folder itself leaves no parts and yields the top item.
        for (const QString &part : components(clean.mid(m_folder.size()))) {
            if (loading)
                load(item);
            item = item->childNamed(part);
            if (!item)
                return nullptr;
        }
        return item;
    }
    QStringList parts = components(path);
    HFileSystemItem *item = m_root;
    // A drive whose path is not a single name (a Unix root, a mount point)
    // holds what lies below it: the walk starts there.
    if (!path.startsWith(QLatin1String("//"))) {
        // The longest matching root wins. With roots "/" and "/mnt/usb", the path "/mnt/usb/pics"
        // starts at the second, whose two parts are then dropped so that only pics is left to look
        // up.
        HFileSystemItem *best = nullptr;
        for (HFileSystemItem *top : m_root->children()) {
            const QString root = top->path();
            if (!root.startsWith(QLatin1Char('/')) || root.startsWith(QLatin1String("//")))
                continue;
            if ((platform::samePath(root, path) || isSubPath(root, path))
                && (!best || root.size() > best->path().size()))
                best = top;
        }
        if (best) {
            item = best;
            parts = parts.mid(components(best->path()).size());
        }
    }
    for (const QString &part : qAsConst(parts)) {
        if (loading)
            load(item);
        item = item->childNamed(part);
        if (!item)
            return nullptr;
    }
    // A path without parts leaves the walk at m_root, which is not an entry of its own.
    return item == m_root ? nullptr : item;
}

QModelIndex HFileSystemModel::indexForPath(const QString &path) const
{
    if (path.isEmpty())
        return QModelIndex();
    // The cast is sound because loading is false: the walk then never calls load() and leaves the
    // tree unchanged.
    return indexOf(const_cast<HFileSystemModel *>(this)->findByComponents(path, false));
}

QModelIndex HFileSystemModel::setCurrentPath(const QString &path)
{
    // The path is remembered even when no item is found. The lookup does not list folders on the
    // way, so it succeeds only where these are listed already; expandToPath() is the one that
    // opens them.
    m_currentPath = path;
    if (HFileSystemItem *item = findByComponents(path, false))
        load(item);
    return indexForPath(path);
}

QModelIndex HFileSystemModel::expandToPath(const QString &path)
{
    m_currentPath = path;
    if (path.isEmpty())
        return QModelIndex();
    if (HFileSystemItem *item = findByComponents(path, true)) {
        load(item);
        return indexOf(item);
    }
    // Past this point only an existing network path in an unlimited tree can still gain rows.
    if (!m_folder.isEmpty() || !path.startsWith(QLatin1String("//")) || !pathExists(path))
        return QModelIndex();
    // A network path grows one level per call: //server, then //server/share, ...
    const QStringList parts = components(path);
    HFileSystemItem *deepest = m_root;
    QString prefix = QStringLiteral("//");
    for (const QString &part : parts) {
        // The slash is left out right after the leading "//": nas gives "//nas", then share gives
        // "//nas/share".
        prefix += (prefix.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        HFileSystemItem *next = nullptr;
        for (HFileSystemItem *child : deepest->children()) {
            if (child->path() == prefix)
                next = child;
        }
        if (!next) {
            if (deepest == m_root) {
                addTopLevel(prefix);
            } else {
                const int row = deepest->children().size();
                beginInsertRows(indexOf(deepest), row, row);
                new HFileSystemItem(QFileInfo(prefix), deepest);
                endInsertRows();
            }
            // The retry begins with a full lookup, since listing the item just added may already
            // turn up the remaining names.
            return expandToPath(path);
        }
        deepest = next;
    }
    return QModelIndex();
}

void HFileSystemModel::addNetworkMountpoint(QString path)
{
    log().trace(QStringLiteral("Adding %1").arg(path));
    if (!m_folder.isEmpty())
        return;
    if (path.size() > 1 && path.at(1) == QLatin1Char(':') && !path.startsWith(QLatin1Char('/')))
        return;
    log().trace(QStringLiteral("Added %1").arg(path));
    const QString server = serverOf(path);
    if (server.isEmpty() || topItemForServer(server))
        return;
    // The new server is listed at once, whereas those added by the constructor wait until they are
    // opened.
    load(addTopLevel(QStringLiteral("//") + server));
}

bool HFileSystemModel::isProtected(const QString &path) const
{
    // No protected folder given: nothing is protected.
    if (m_protected.isEmpty())
        return false;
    return platform::samePath(path, m_protected) || inside(m_protected, path);
}

// Places path relative to the rules; the first related one found decides. For rules in force, 3 is
// the same path, 1 below, 2 above, and 5 replaces 1 or 2 when a pending removal lies on the same
// side. For pending additions, 3 is the same path, 6 below and 7 above. 0 means unrelated. With
// "/a/b" in force, "/a/b/c" gives 1 and "/a" gives 2; once "/a/b" is pending removal, both give 5.
int HFileSystemModel::excludeRelation(const QString &path) const
{
    for (const QString &pattern : m_absolutePatterns) {
        if (pattern == path)
            return 3;
        if (inside(pattern, path)) {
            for (const QString &removal : m_pendingRemove) {
                if (inside(removal, path))
                    return 5;
            }
            return 1;
        }
        if (inside(path, pattern)) {
            for (const QString &removal : m_pendingRemove) {
                if (inside(path, removal))
                    return 5;
            }
            return 2;
        }
    }
    // Pending additions come second, so a path related to both kinds is reported by the rule in
    // force.
    for (const QString &addition : m_pendingAdd) {
        if (addition == path)
            return 3;
        if (inside(addition, path))
            return 6;
        if (inside(path, addition))
            return 7;
    }
    return 0;
}

QString HFileSystemModel::toolTip(const QString &path) const
{
    // Pending changes are tested first, so the text speaks of the unconfirmed click rather than of
    // the rule it changes.
    if (m_pendingAdd.contains(path))
        return tr("Exclude added. To confirm press 'Apply'");
    const QString pattern = m_excluder->matchingPattern(path);
    if (m_pendingRemove.contains(path) || (!pattern.isEmpty() && m_pendingRemove.contains(pattern)))
        return tr("Exclude removed. To confirm press 'Apply'");
    if (isProtected(path))
        return tr("The client application data folder. Cannot be unexcluded");
    switch (excludeRelation(path)) {
    case 1:
        return tr("A folder above is excluded");
    case 2:
    case 7:
        return tr("A subfolder or file is excluded");
    case 3:
        return tr("Excluded by you");
    case 5:
        return tr("Parent exclude removed. To confirm press 'Apply'");
    case 6:
        return tr("Parent exclude added. To confirm press 'Apply'");
    default:
        break;
    }
    // Reached when excludeRelation() finds nothing; what is left is a match that only the excluder
    // knows about.
    switch (m_excluder->matchState(path)) {
    case 3:
    case 4:
        return tr("Permanently excluded. Cannot be changed");
    case 1:
    case 2:
        return tr("Excluded by you");
    default:
        return QString();
    }
}

// The order of the tests matters. A path pending removal is still in m_excluder until the commit,
// so it would show as ticked if the excluder were asked first.
Qt::CheckState HFileSystemModel::checkState(const QString &path) const
{
    if (isProtected(path) || m_pendingAdd.contains(path))
        return Qt::Checked;
    if (m_pendingRemove.contains(path))
        return Qt::Unchecked;
    // The pattern that covers a path need not be the path itself. When that pattern is pending
    // removal, the entries it matches lose their tick as well.
    const QString pattern = m_excluder->matchingPattern(path);
    if (!pattern.isEmpty() && m_pendingRemove.contains(pattern))
        return Qt::Unchecked;
    // A rule on or above the path ticks it, a rule below gives a partial tick, and 5 clears the
    // tick while the removal is still pending.
    switch (excludeRelation(path)) {
    case 2:
    case 7:
        return Qt::PartiallyChecked;
    case 5:
        return Qt::Unchecked;
    case 1:
    case 3:
    case 6:
        return Qt::Checked;
    default:
        break;
    }
    switch (m_excluder->matchState(path)) {
    case 2:
        return Qt::PartiallyChecked;
    case 1:
    case 3:
    case 4:
        return Qt::Checked;
    default:
        return Qt::Unchecked;
    }
}

QVariant HFileSystemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const HFileSystemItem *item = itemAt(index);
    const QString path = item->path();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return item->name();
        case 1:
            return item->isFolder() ? QString() : formatBytes(item->info().size());
        case 2:
            return typeText(item);
        case 3:
            return QLocale::system().toString(item->info().lastModified(), QLocale::ShortFormat);
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(iconFor(item)) : QVariant();
    case Qt::ToolTipRole: {
        const QString text = toolTip(path);
        // A null QVariant, rather than an empty text, tells the view that there is no tooltip.
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case Qt::ForegroundRole: {
        if (index.column() != 0)
            return QVariant();
        if (isProtected(path))
            return QBrush(Qt::gray);
        if (m_pendingAdd.contains(path) || m_pendingRemove.contains(path))
            return QBrush(Qt::black);
        // setData() refuses to change an entry in state 4, so grey marks it as fixed, provided no
        // other rule is related to the path.
        if (excludeRelation(path) == 0 && m_excluder->matchState(path) == 4)
            return QBrush(Qt::gray);
        return QBrush(Qt::black);
    }
    case Qt::CheckStateRole:
        return index.column() == 0 ? QVariant(checkState(path)) : QVariant();
    default:
        return QVariant();
    }
}

bool HFileSystemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The value is ignored: a click flips the current state, whichever state the caller asks for.
    Q_UNUSED(value)
    if (role != Qt::CheckStateRole || !index.isValid())
        return false;
    const QString path = pathAt(index);
    if (isProtected(path) || outsideFolder(path))
        return false;
    // A second click takes back the first. Both sets can be cleared of the path without a test, as
    // QSet ignores values it does not hold.
    if (m_pendingAdd.contains(path) || m_pendingRemove.contains(path)) {
        // No row moves. The layout signals make views read all visible entries again, which
        // dataChanged() for one index would not do.
        emit layoutAboutToBeChanged();
        m_pendingAdd.remove(path);
        m_pendingRemove.remove(path);
        emit layoutChanged();
        emit modelchanged();
        return true;
    }
    // Below an excluded folder an entry cannot change on its own; the exclude has to be lifted
    // where it was set.
    if (excludeRelation(path) == 1)
        return false;
    QString change;
    bool addition = false;
    // State 0 queues the path as an addition and state 1 as a removal. States 2 and 4 fall to the
    // default and are refused.
    switch (m_excluder->matchState(path)) {
    case 0:
        change = path;
        addition = true;
        break;
    case 1:
        change = path;
        break;
    case 3:
        change = m_excluder->matchingPattern(path);
        if (change.isEmpty())
            return false;
        break;
    default:
        return false;
    }
    // A change shows on the item, its folders above and everything below.
    emit layoutAboutToBeChanged();
    (addition ? m_pendingAdd : m_pendingRemove).insert(change);
    emit layoutChanged();
    emit modelchanged();
    return true;
}

QVariant HFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= m_headers.size())
        return QVariant();
    return m_headers.at(section);
}

Qt::ItemFlags HFileSystemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The flags are the same in each column; the box appears in column 0 because data() returns a
    // check state just there.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

bool HFileSystemModel::hasUncommittedExcludes() const
{
    return !m_pendingAdd.isEmpty() || !m_pendingRemove.isEmpty();
}

void HFileSystemModel::refreshIndex(QModelIndex index)
{
    emit dataChanged(index, index);
}

void HFileSystemModel::excludes(HExcluder::HExcludes list)
{
    Q_UNUSED(list)
}

// The pending sets stay filled here. Until excludesAdded() or excludesRemoved() takes a path out,
// it still counts as uncommitted and keeps its pending tick and text.
void HFileSystemModel::commitExcludes()
{
    HExcluder::HExcludes added;
    HExcluder::HExcludes removed;
    for (const QString &path : qAsConst(m_pendingAdd)) {
        added.insert(-1, path);
        m_excluder->add(path);
    }
    for (const QString &path : qAsConst(m_pendingRemove)) {
        removed.insert(-1, path);
        m_excluder->remove(path);
    }
    // Sent after both loops, because a directly connected listener may call excludesAdded(), which
    // changes a set being walked above.
    emit updatedExcludes(added, removed);
}

void HFileSystemModel::cancelExcludes()
{
    emit layoutAboutToBeChanged();
    // setData() leaves m_excluder alone, so emptying the two sets is enough to undo clicks that
    // were not committed.
    m_pendingAdd.clear();
    m_pendingRemove.clear();
    emit layoutChanged();
    emit modelchanged();
}

void HFileSystemModel::excludesAdded(int mountpointId, QStringList paths, bool immediate)
{
    Q_UNUSED(immediate)
    for (const QString &path : qAsConst(paths)) {
        m_pendingAdd.remove(path);
        log().trace(
            QStringLiteral("adding exclude for path [%1] on mountpoint %2").arg(path).arg(mountpointId));
        // Repeats the add() of commitExcludes() for a path clicked here, and covers excludes that
        // did not start as a click in this model.
        m_excluder->add(path);
        if (path.startsWith(QLatin1Char('/')))
            m_absolutePatterns.insert(path);
        // An entry that is not listed yet has no index and needs no signal; its state is worked
        // out when it is first shown.
        const QModelIndex index = indexForPath(path);
        if (index.isValid())
            emit dataChanged(index, index);
    }
    emit modelchanged();
}

void HFileSystemModel::excludesRemoved(int mountpointId, QStringList paths)
{
    for (const QString &path : qAsConst(paths)) {
        m_pendingRemove.remove(path);
        log().trace(
            QStringLiteral("removing path [%1] from excludes on mountpoint %2").arg(path).arg(mountpointId));
        m_excluder->remove(path);
        // Needs no test for a leading slash, unlike the insertion in excludesAdded(), since
        // removing a missing value does nothing.
        m_absolutePatterns.remove(path);
        const QModelIndex index = indexForPath(path);
        if (index.isValid())
            emit dataChanged(index, index);
    }
    emit modelchanged();
}
