/*
 * Stores the restore tree's nodes and derives their column texts, server paths and icons. Children
 * enter through insertAt() or addRevision(), which refuse duplicates and set the parent link, and
 * leave through takeChild() or clearChildren(), which release their keys. Paths are put together
 * by walking up the parents, so a node's place in the tree matters to remotePath(). Nothing here
 * announces changes to a view; the model has to do that around its calls.
 */
#include "treeitem.h"

#include "filerevision.h"
#include "hcfile.h"
#include "imageloader.h"
#include "logger.h"
#include "mimeicons.h"
#include "previewable.h"
#include "sizeutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QLocale>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("TREEITEM"));
}

const QString &folderIcon()
{
    static const QString path = QStringLiteral(":restore-ui/folder/folder.png");
    return path;
}

// One icon per resource path for the whole tree: rows share their pictures.
QIcon resourceIcon(const QString &path)
{
    // The cache has no lock and is not emptied, so calls must stay on one thread and icons live
    // until the program ends.
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end())
        it = icons.insert(path, QIcon(path));
    return *it;
}

// Zero, negative values and anything from kInvalidTime upwards give an empty text rather than a
// misleading date.
QString timeText(qint64 seconds)
{
    if (seconds <= 0 || seconds >= FileRevision::kInvalidTime)
        return QString();
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
}

} // namespace

// Only records the parent; the node joins its children through one of the insertion methods.
// m_detailed stays false, so data() fills column 0 alone.
treeItem::treeItem(const QString &name, treeItem *parent)
    : m_name(name)
    , m_parent(parent)
    , m_iconPath(folderIcon())
{
    m_isDotDot = name == QLatin1String("..");
}

treeItem::treeItem(Kind kind, treeItem *parent)
    : m_kind(kind)
    , m_name(rootName(kind))
    , m_parent(parent)
{
    switch (kind) {
    case ArchiveRoot:
        m_iconPath = QStringLiteral(":restore-ui/roots/archive.png");
        break;
    case TrashRoot:
        m_iconPath = QStringLiteral(":restore-ui/roots/trash.png");
        break;
    case PhotosRoot:
        m_iconPath = QStringLiteral(":restore-ui/roots/photos.png");
        break;
    default:
        m_iconPath = folderIcon();
    }
}

treeItem::treeItem(const HCFile &file, treeItem *parent, const QString &searchText, bool searchResult)
    : m_detailed(true)
    , m_searchResult(searchResult)
    , m_deleted(file.deleted)
    , m_name(file.name)
    , m_parent(parent)
{
    // Must run before the two assignments below, because it also sets m_state and m_revision from
    // file.current().
    fillFrom(file.current());
    // State and number may come from the latest or found revision.
    m_state = file.state();
    m_revision = file.revisionNumber();
    if (!file.publicSharePath.isEmpty()) {
        m_shared = true;
        m_publicSharePath = file.publicSharePath;
    }
    if (searchResult) {
        m_searchText = searchText;
        m_path = file.path.startsWith(QLatin1Char('/')) ? file.path.mid(1) : file.path;
    } else {
        m_revisionCount = file.revisionCount();
        if (!file.abspath.isEmpty()) {
            // abspath names the file's folder; a service that gives the file's
            // own path already ends in the name, which is then not doubled.
            const QString suffix = QLatin1Char('/') + file.name;
            // For the file "a.txt", both "/u/docs" and "/u/docs/a.txt" become "/u/docs/a.txt"
            // here, and "u/docs/a.txt" once the leading slash is cut.
            const QString joined = file.abspath.endsWith(suffix) ? file.abspath : file.abspath + suffix;
            m_listingPath = joined.startsWith(QLatin1Char('/')) ? joined.mid(1) : joined;
        }
    }
}

// Needs a non-null file node, whose name and deleted flag are copied. The row counts as loaded
// from the start.
treeItem::treeItem(const FileRevision &revision, treeItem *file)
    : m_loaded(true)
    , m_detailed(true)
    , m_revisionRow(true)
    , m_revisionsLoaded(true)
    , m_deleted(file->deleted())
    , m_name(file->data(0).toString())
    , m_parent(file)
{
    fillFrom(revision);
}

void treeItem::fillFrom(const FileRevision &revision)
{
    m_iconPath = mimeIconPath(revision.mime, 32);
    m_md5 = revision.md5;
    m_created = revision.created;
    m_modified = revision.modified;
    m_uploaded = revision.updated;
    m_size = revision.size;
    m_state = revision.state;
    m_revision = revision.number;
    m_mime = revision.mime;
}

treeItem::~treeItem() = default;

QString treeItem::rootName(Kind kind)
{
    switch (kind) {
    case ArchiveRoot:
        return QCoreApplication::translate("treeItem", "Archive");
    case TrashRoot:
        return QCoreApplication::translate("treeItem", "Trash");
    case PhotosRoot:
        return QCoreApplication::translate("treeItem", "Photos");
    default:
        return QString();
    }
}

// Changes the stored name but not m_ownKey, so the parent can still release the key it took at
// insertion.
void treeItem::retranslate()
{
    if (m_kind != Ordinary)
        m_name = rootName(m_kind);
}

QString treeItem::key() const
{
    return m_searchResult ? remotePath() : data(0).toString();
}

// Marks the node as loaded even when the child is refused. The child is moved from only on
// success; after a refusal it stays in the caller's parameter, which frees it on return.
bool treeItem::insertAt(int position, std::unique_ptr<treeItem> &child, const QString &key)
{
    m_loaded = true;
    if (m_childKeys.contains(key))
        return false;
    child->m_parent = this;
    child->m_ownKey = key;
    m_childKeys.insert(key);
    if (position < 0 || position >= m_children.size()) {
        child->m_row = m_children.size();
        m_children.append(std::move(child));
    } else {
        // No m_row is set here, and the hints of the siblings behind are now one too low; row()
        // notices and corrects both.
        m_children.insert(position, std::move(child));
    }
    return true;
}

bool treeItem::appendChild(std::unique_ptr<treeItem> child)
{
    const QString key = child->key();
    if (!insertAt(-1, child, key))
        return false;
    ++m_folderCount;
    return true;
}

bool treeItem::addFile(std::unique_ptr<treeItem> child)
{
    const QString key = child->key();
    if (!insertAt(-1, child, key))
        return false;
    ++m_fileCount;
    return true;
}

bool treeItem::insertChild(int position, std::unique_ptr<treeItem> child)
{
    const QString key = child->key();
    if (!insertAt(position, child, key))
        return false;
    ++m_folderCount;
    return true;
}

// Revision rows carry the name of their file, so column 0 could not tell them apart. They are kept
// unique by revision number instead and do not enter m_childKeys.
bool treeItem::addRevision(std::unique_ptr<treeItem> row)
{
    const qint32 number = qint32(row->m_revision);
    m_loaded = true;
    if (m_revisionNumbers.contains(number))
        return false;
    m_revisionNumbers.insert(number);
    row->m_parent = this;
    row->m_row = m_children.size();
    m_children.append(std::move(row));
    ++m_fileCount;
    m_revisionsLoaded = true;
    return true;
}

std::unique_ptr<treeItem> treeItem::takeChild(int position)
{
    if (position < 0 || position >= m_children.size()) {
        log().error(QStringLiteral("ATTEMPTING TO REACH CHILD OUT OF BOUNDS %1 >= %2")
                        .arg(position)
                        .arg(m_children.size()));
        return nullptr;
    }
    std::unique_ptr<treeItem> child = m_children.takeAt(position);
    // Uses the key stored at insertion, since key() may give another text after retranslate().
    m_childKeys.remove(child->m_ownKey);
    if (child->m_revisionRow)
        m_revisionNumbers.remove(qint32(child->m_revision));
    if (child->m_revisionRow || child->m_searchResult)
        m_fileCount = qMax(0, m_fileCount - 1);
    else
        m_folderCount = qMax(0, m_folderCount - 1);
    // The caller may keep the node for a while, so it must not point back to a parent that no
    // longer holds it.
    child->m_parent = nullptr;
    return child;
}

// Puts the node back to its unloaded state. The key and number sets have to be emptied with the
// children, or a later merge would refuse the same entries as duplicates.
void treeItem::clearChildren()
{
    m_children.clear();
    m_loaded = false;
    m_fileCount = 0;
    m_folderCount = 0;
    m_childKeys.clear();
    m_revisionNumbers.clear();
    m_revisionsLoaded = false;
}

treeItem *treeItem::child(int position) const
{
    return position >= 0 && position < m_children.size() ? m_children.at(position) : nullptr;
}

int treeItem::row() const
{
    if (!m_parent)
        return 0;
    const OwnedList<treeItem> &siblings = m_parent->m_children;
    // The hint counts only if the sibling at that place is this node. With a hint of 3 and a new
    // sibling inserted at 1, place 3 holds another node, so the search finds 4 and stores it.
    if (m_row < 0 || m_row >= siblings.size() || siblings.at(m_row) != this)
        m_row = siblings.indexOf(this);
    return m_row;
}

QVariant treeItem::data(int column) const
{
    // Nodes without file details, such as folders, devices and search rows, have a text in column
    // 0 only.
    if (!m_detailed)
        return column == 0 ? QVariant(m_kind == Ordinary ? m_name : rootName(m_kind)) : QVariant();
    switch (column) {
    case 0:
        return m_kind == Ordinary ? m_name : rootName(m_kind);
    case 1:
        return QCoreApplication::translate("treeItem", "Complete on server");
    case 2:
        return formatBytes(m_size);
    case 3:
        return timeText(m_modified);
    case 4:
        return timeText(m_uploaded);
    case 5:
        return m_md5;
    case 6:
        // A revision row shows its own number, a file row how many revisions it has.
        return QString::number(m_revisionRow ? m_revision : m_revisionCount);
    case 7:
        return timeText(m_created);
    case 8:
        return m_mime;
    default:
        return QVariant();
    }
}

// The order of the checks decides the path: fixed roots first, then the path given by a listing,
// then that of a search result, and last the parent's path plus the name. Under the account "bob",
// a folder "docs" in the device "PC" gives "bob/PC/docs", and the archive root gives
// "bob/Harvo/archive".
QString treeItem::remotePath() const
{
    const QString parentPath = m_parent ? m_parent->remotePath() : QString();
    switch (m_kind) {
    case ArchiveRoot:
        return parentPath + QStringLiteral("/Harvo/archive");
    case TrashRoot:
        return parentPath + QStringLiteral("/Harvo/Trash");
    case PhotosRoot:
        return parentPath + QStringLiteral("/Harvo/Photos");
    default:
        break;
    }
    if (!m_listingPath.isNull() && !m_listingPath.isEmpty())
        return m_listingPath;
    if (m_searchResult)
        return m_path + QLatin1Char('/') + m_name;
    if (m_searchRow || !m_parent)
        return m_name;
    return parentPath + QLatin1Char('/') + m_name;
}

QString treeItem::displayName() const
{
    if (m_kind == ArchiveRoot || m_kind == TrashRoot)
        return rootName(m_kind);
    if (m_searchRow)
        return QCoreApplication::translate("treeItem", "Found %1 files for \"%2\"")
            .arg(m_children.size())
            .arg(m_searchText);
    return m_parent ? m_parent->remotePath() + QLatin1Char('/') + m_name : m_name;
}

void treeItem::markSearchRow(const QString &text)
{
    // Results are put in directly, so a search that found nothing must count as loaded too.
    m_loaded = true;
    m_searchRow = true;
    m_searchText = text;
}

// Drawing a search result near the end also asks for the next page. With 200 results, row 191 asks
// because 200 - 191 is 9, while row 190 does not. A count that is no multiple of 100 does not ask.
// The signal is queued because a view may be painting now and rows must not change under it;
// repeated calls can queue it repeatedly.
QIcon treeItem::icon()
{
    if (m_searchResult && m_parent) {
        const int count = m_parent->childCount();
        if (count - row() < 10 && count % 100 == 0 && count > 0)
            QMetaObject::invokeMethod(m_parent, &treeItem::searchMorePlease, Qt::QueuedConnection);
    }
    if (m_thumbnailLoaded) {
        if (m_thumbnail.isNull())
            log().error(QStringLiteral("LOADED ICON IS NULL :S %1").arg(remotePath()));
        return m_thumbnail;
    }
    return resourceIcon(m_iconPath);
}

// A null icon is replaced by the general JPEG picture and still counts as loaded, which keeps the
// model from requesting the thumbnail again on the next repaint.
void treeItem::setIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        log().trace(QStringLiteral("ICON IS NULL... Replacing with default"));
        m_thumbnail = resourceIcon(mimeIconPath(QStringLiteral("image/jpeg"), 32));
        if (ImageLoader *loader = ImageLoader::instance())
            loader->forget(m_md5, 1);
    } else {
        m_thumbnail = icon;
    }
    m_thumbnailLoaded = true;
    m_thumbnailPending = false;
}

void treeItem::setThumbnailPending(bool pending)
{
    m_thumbnailPending = pending;
    // Loaded and pending exclude each other here; clearing pending leaves the loaded flag as it
    // was.
    if (pending)
        m_thumbnailLoaded = false;
}

void treeItem::setDeviceType(const QString &type)
{
    m_device = true;
    static const QHash<QString, QString> icons = {
        { QStringLiteral("WORKSTATION"), QStringLiteral(":/restore-ui/roots/desktop.png") },
        { QStringLiteral("IMAC"), QStringLiteral(":/restore-ui/roots/desktop.png") },
        { QStringLiteral("MACPRO"), QStringLiteral(":/restore-ui/roots/desktop.png") },
        { QStringLiteral("LAPTOP"), QStringLiteral(":/restore-ui/roots/laptop.png") },
        { QStringLiteral("MACBOOK"), QStringLiteral(":/restore-ui/roots/laptop.png") },
        { QStringLiteral("ANDROID"), QStringLiteral(":/restore-ui/roots/phone.png") },
        { QStringLiteral("IPHONE"), QStringLiteral(":/restore-ui/roots/phone.png") },
        { QStringLiteral("WINDOWS_PHONE"), QStringLiteral(":/restore-ui/roots/phone.png") },
        { QStringLiteral("IPAD"), QStringLiteral(":/restore-ui/roots/tablet.png") },
        { QStringLiteral("WINDOWS_TABLET"), QStringLiteral(":/restore-ui/roots/tablet.png") },
        { QStringLiteral("CLI"), QStringLiteral(":/restore-ui/roots/cli.png") },
    };
    // An unknown type keeps the folder icon from the constructor, yet the node is still marked as
    // a device.
    m_iconPath = icons.value(type, m_iconPath);
}

// The search starts at the node itself, so the trash root counts as being in the trash.
bool treeItem::isInTrash() const
{
    for (const treeItem *node = this; node; node = node->m_parent) {
        if (node->m_kind == TrashRoot)
            return true;
    }
    return false;
}

bool treeItem::isPreviewable() const
{
    return isPreviewableName(m_name);
}
