#pragma once

#include "hcfile.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QStringList>

#include <memory>
#include <vector>

class HNetworkAccessManager;
class treeItem;
struct HCFolder;

// The restore tree: the account's devices, then Photos, Archive and Trash,
// then at most one search row; below them folders, files and the revisions
// of a file. The model never calls the service: the window hands it each
// listing (mergeFolder) and each search page (addSearchResults). Rows come
// and go with the insert and remove signals, so views and persistent
// indexes stay right. GUI thread only.
class treeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        RemotePathRole = 44,
        DetailedRole = 52,
        FilterRole = 53,
        DeviceOrArchiveRole = 78,
        SharedRole = 97,
    };

    // access: what the thumbnail loader fetches with, when this model makes it.
    treeModel(HNetworkAccessManager *access, const HCFolder &root, QObject *parent = nullptr);
    ~treeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    treeItem *itemFromIndex(const QModelIndex &index) const;
    QModelIndex indexOfItem(treeItem *item) const;
    treeItem *rootItem() const { return m_root.get(); }
    void mergeFolder(treeItem *item, const QModelIndex &index, const HCFolder &listing);
    // mergeFolder() of a reply body, its files made into rows as they are read,
    // so a large folder never exists twice. A body that does not read changes
    // nothing; false then, with the reason in error.
    bool mergeListing(treeItem *item, const QString &path, const QByteArray &body, QString *error);
    // Adds or replaces the search row of a text; returns its row.
    int addSearchResults(const QList<HCFile> &files, const QString &searchText);
    // Appends a further page to a search row; returns how many were new.
    int appendSearchResults(treeItem *searchRow, const QList<HCFile> &files);
    QString pathOfIndex(const QModelIndex &index) const;
    void updateIndex(const QModelIndex &index);
    int searchRowCount() const { return m_searchRowCount; }

signals:
    void removedSearch(QString search);
    void startLoadingPlease(treeItem *item, QPersistentModelIndex index);

public slots:
    void invalidateRow(const QModelIndex &index);
    void removeNonLink(const QModelIndex &index, treeItem *item);
    void retranslate();

private slots:
    void imageLoadingComplete(const QString &uri, const QString &md5);
    void startLoadingIcon(treeItem *item, const QPersistentModelIndex &index);

private:
    using Nodes = std::vector<std::unique_ptr<treeItem>>;

    QVariant decoration(treeItem *item, const QModelIndex &index) const;
    void removeTopLevel(int row);
    // Inserts the nodes a parent does not hold yet, announced as one block.
    void insertChildren(treeItem *parent, Nodes nodes, bool asFiles);
    bool liesInTrash(treeItem *item) const;
    // The ".." row and the subfolders a listing gives a folder-like node.
    Nodes folderNodes(treeItem *item, const HCFolder &listing) const;
    // The row of a listed file, or null when the node shows no such file.
    static std::unique_ptr<treeItem> fileNode(const HCFile &file, treeItem *item, bool inTrash);

    QHash<QString, QPersistentModelIndex> m_pendingThumbnails;
    int m_searchRowCount = 0;
    std::unique_ptr<treeItem> m_root;
    QStringList m_searchTexts;
    bool m_showToolTips = false;
};
