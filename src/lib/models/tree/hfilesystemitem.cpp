/*
 * Builds the local file tree one folder at a time. The constructors for non-root items work out
 * path and name and append the item to its parent, which must not be null; Qt's parent link then
 * deletes it with the parent. listing reads the disk without changing the item, and setChildren
 * turns such a list into children once, so the two steps can be run apart.
 */
#include "hfilesystemitem.h"

#include "mounts.h"

#include <QDir>

// The root counts as loaded, so listing and setChildren leave it alone; its top-level items join
// through the other constructors.
HFileSystemItem::HFileSystemItem()
    : m_loaded(true)
{
}

HFileSystemItem::HFileSystemItem(const QFileInfo &info, HFileSystemItem *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_info(info)
{
    if (parent->isRoot()) {
        m_path = info.canonicalFilePath().normalized(QString::NormalizationForm_C);
        // canonicalFilePath is empty for a path that does not exist, hence the fallback.
        if (m_path.isEmpty())
            m_path = info.absoluteFilePath();
        // A drive shows as "C:", a server by its name, a Unix root or mount by its path.
        QString name = m_path;
        // "C:/" becomes "C:" here, and below "//server/share" becomes "server".
        if (name.size() == 3 && name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (name.startsWith(QLatin1String("//")))
            name = name.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(0);
        m_name = name;
    } else {
        m_name = info.fileName();
        // The check avoids a double slash: "C:/" gives "C:/Users", while "/home" gives
        // "/home/docs".
        const QString parentPath = parent->path();
        m_path = parentPath.endsWith(QLatin1Char('/')) ? parentPath + m_name
                                                       : parentPath + QLatin1Char('/') + m_name;
    }
    parent->m_children.append(this);
}

HFileSystemItem::HFileSystemItem(const QString &folder, HFileSystemItem *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_info(folder)
    , m_path(folder)
    , m_name(QDir::toNativeSeparators(folder))
    , m_folderTop(true)
{
    parent->m_children.append(this);
}

HFileSystemItem::~HFileSystemItem() = default;

bool HFileSystemItem::isHiddenSystemName(const QString &name)
{
    // The match is case-sensitive, hence the two spellings of the recycle bin.
    static const QStringList windows { QStringLiteral("$RECYCLE.BIN"), QStringLiteral("Recovery"),
        QStringLiteral("$Recycle.Bin"), QStringLiteral("System Volume Information") };
    return windows.contains(name) || platform::volumeSystemFolderNames().contains(name);
}

int HFileSystemItem::row() const
{
    return m_parent ? m_parent->m_children.indexOf(const_cast<HFileSystemItem *>(this)) : 0;
}

bool HFileSystemItem::isFolder() const
{
    return !isRoot() && (isTopLevel() || m_info.isDir());
}

void HFileSystemItem::addChild(HFileSystemItem *child)
{
    // The constructors have already appended a new item to its parent, so the check keeps it from
    // being listed twice.
    if (!m_children.contains(child))
        m_children.append(child);
}

QFileInfoList HFileSystemItem::listing() const
{
    if (m_loaded || isRoot())
        return {};
    const QFileInfoList entries = QDir(m_path).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden | QDir::AllDirs | QDir::NoDotAndDotDot,
        QDir::Unsorted);
    const bool top = isTopLevel();
    QFileInfoList folders;
    QFileInfoList files;
    for (const QFileInfo &entry : entries) {
        if (top && isHiddenSystemName(entry.fileName()))
            continue;
        (entry.isDir() ? folders : files).append(entry);
    }
    return folders + files;
}

void HFileSystemItem::setChildren(const QFileInfoList &entries)
{
    if (m_loaded)
        return;
    m_loaded = true;
    for (const QFileInfo &entry : entries)
        new HFileSystemItem(entry, this);
}

HFileSystemItem *HFileSystemItem::childNamed(const QString &name) const
{
    for (HFileSystemItem *child : m_children) {
        // When names differ only in letter case, the first child in order wins.
        if (child->name().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}
