#pragma once

#include "ownedlist.h"

#include <QIcon>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <memory>

struct FileRevision;
struct HCFile;

// One node of the restore tree: the account, a device, Photos, Archive or
// Trash, a folder, a file, one revision of a file, a search row or one of
// its results. A node owns its children; keys (the column-0 text, or the
// server path of a search result) keep a name from appearing twice.
//
//   thumbnail:  none --startLoadingPlease--> pending --image arrived--> loaded
//   folder:     not loaded --first merge--> loaded --clearChildren--> not loaded
class treeItem : public QObject
{
    Q_OBJECT

public:
    enum Kind { Ordinary = 0, ArchiveRoot = 1, TrashRoot = 2, PhotosRoot = 4 };

    // A named node.
    treeItem(const QString &name, treeItem *parent);
    // Photos, Archive or Trash.
    treeItem(Kind kind, treeItem *parent);
    // A search result under its search row, or a file of a listing.
    treeItem(const HCFile &file, treeItem *parent, const QString &searchText, bool searchResult);
    // One revision row under its file node.
    treeItem(const FileRevision &revision, treeItem *file);
    ~treeItem() override;

    // Insertion; false when the key is already taken, and the child is freed then.
    bool appendChild(std::unique_ptr<treeItem> child);
    bool addFile(std::unique_ptr<treeItem> child);
    bool insertChild(int position, std::unique_ptr<treeItem> child);
    // Whether a child with this key would be refused.
    bool hasKey(const QString &key) const { return m_childKeys.contains(key); }
    // Adds a revision row unless its number is present; false when refused.
    bool addRevision(std::unique_ptr<treeItem> row);
    bool hasRevision(qint32 number) const { return m_revisionNumbers.contains(number); }
    // Null when there is no such child.
    std::unique_ptr<treeItem> takeChild(int position);
    void clearChildren();

    treeItem *child(int position) const;
    int childCount() const { return m_children.size(); }
    treeItem *parentItem() const { return m_parent; }
    int row() const;

    QVariant data(int column) const;
    QString remotePath() const;
    QString displayName() const;
    // The key under which a parent holds a node: column 0, or the path of a search result.
    QString key() const;
    QString thumbnailKey() const { return m_listingPath.isEmpty() ? remotePath() : m_listingPath; }
    QIcon icon();
    void setIcon(const QIcon &icon);
    void setDeviceType(const QString &type);
    void retranslate();

    bool isInTrash() const;
    bool isPreviewable() const;
    void setPublicUrl(const QString &url) { m_publicSharePath = url; }
    void setShared(bool shared) { m_shared = shared; }
    bool isShared() const { return m_shared; }

    Kind kind() const { return m_kind; }
    bool loaded() const { return m_loaded; }
    bool detailed() const { return m_detailed; }
    bool revisionRow() const { return m_revisionRow; }
    bool revisionsLoaded() const { return m_revisionsLoaded; }
    bool isDevice() const { return m_device; }
    bool isDotDot() const { return m_isDotDot; }
    bool searchRow() const { return m_searchRow; }
    bool searchResult() const { return m_searchResult; }
    bool deleted() const { return m_deleted; }
    void setDeleted(bool deleted) { m_deleted = deleted; }
    void markSearchRow(const QString &text);
    QString name() const { return m_name; }
    QString searchText() const { return m_searchText; }
    QString md5() const { return m_md5; }
    QString mime() const { return m_mime; }
    QString state() const { return m_state; }
    QString publicSharePath() const { return m_publicSharePath; }
    qint64 size() const { return m_size; }
    qint64 revision() const { return m_revision; }
    qint64 modified() const { return m_modified; }
    int fileCount() const { return m_fileCount; }
    int folderCount() const { return m_folderCount; }
    bool thumbnailLoaded() const { return m_thumbnailLoaded; }
    bool thumbnailPending() const { return m_thumbnailPending; }
    void setThumbnailPending(bool pending);

signals:
    void searchMorePlease();

private:
    bool insertAt(int position, std::unique_ptr<treeItem> &child, const QString &key);
    static QString rootName(Kind kind);
    void fillFrom(const FileRevision &revision);

    Kind m_kind = Ordinary;
    bool m_loaded = false;
    bool m_detailed = false;
    bool m_revisionRow = false;
    bool m_revisionsLoaded = false;
    bool m_device = false;
    bool m_isDotDot = false;
    bool m_searchRow = false;
    bool m_searchResult = false;
    bool m_deleted = false;
    bool m_shared = false;
    bool m_thumbnailLoaded = false;
    bool m_thumbnailPending = false;
    QString m_name;
    treeItem *m_parent = nullptr;
    OwnedList<treeItem> m_children;
    QSet<qint32> m_revisionNumbers;
    QSet<QString> m_childKeys;
    QString m_ownKey; // the key the parent holds this node under
    mutable int m_row = -1; // a hint, checked before use
    qint64 m_size = 0;
    qint64 m_revisionCount = 0;
    QString m_state;
    QString m_md5;
    QString m_mime;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_uploaded = 0;
    qint64 m_revision = -1;
    int m_folderCount = 0;
    int m_fileCount = 0;
    QString m_iconPath;
    QString m_path;
    QString m_searchText;
    QString m_publicSharePath;
    QString m_listingPath;
    QIcon m_thumbnail;
};
