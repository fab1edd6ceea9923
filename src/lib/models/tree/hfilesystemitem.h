#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>

// One drive, folder or file of the local folder tree; owns its children.
class HFileSystemItem : public QObject
{
    Q_OBJECT

public:
    // The root: loaded, no name, no path.
    HFileSystemItem();
    // A top-level item (parent is the root) or an entry inside a folder.
    HFileSystemItem(const QFileInfo &info, HFileSystemItem *parent);
    // A top-level item for one folder, known by the path given (not resolved,
    // so that its entries' paths read as the folder's owner writes them).
    HFileSystemItem(const QString &folder, HFileSystemItem *parent);
    ~HFileSystemItem() override;

    // Names that never show directly inside a drive (recycle bin, system folders).
    static bool isHiddenSystemName(const QString &name);

    HFileSystemItem *parentItem() const { return m_parent; }
    const QList<HFileSystemItem *> &children() const { return m_children; }
    HFileSystemItem *child(int row) const { return m_children.value(row); }
    int row() const;
    bool isRoot() const { return !m_parent; }
    bool isTopLevel() const { return m_parent && m_parent->isRoot(); }
    // A top-level item that is a drive or a server, not a single folder.
    bool isDrive() const { return isTopLevel() && !m_folderTop; }
    bool isFolder() const;
    const QFileInfo &info() const { return m_info; }
    QString path() const { return m_path; }
    QString name() const { return m_name; }
    bool isLoaded() const { return m_loaded; }
    // The entries a folder shows: folders first, then files, each in listing
    // order; system folders directly inside a drive are left out.
    QFileInfoList listing() const;
    // Makes the children from a listing and marks the item loaded.
    void setChildren(const QFileInfoList &entries);
    void loadChildren() { setChildren(listing()); }
    // A child whose name equals the text, letter case ignored; null when none.
    HFileSystemItem *childNamed(const QString &name) const;
    void addChild(HFileSystemItem *child);

signals:
    void updated();
    void excluded(bool state);

private:
    HFileSystemItem *m_parent = nullptr;
    QList<HFileSystemItem *> m_children;
    QFileInfo m_info;
    QString m_path;
    QString m_name;
    bool m_loaded = false;
    bool m_folderTop = false;
};
