#pragma once

#include "scan/hexcluder.h"

#include <QAbstractItemModel>
#include <QSet>
#include <QStringList>

#include <memory>

class HFileSystemItem;
class MountpointModel;

// The computer's drives, folders and files for the exclusion window, listed
// one folder at a time, with a check box per entry that marks it excluded
// from backup. Clicks collect pending additions and removals; a commit hands
// them to the backup folder model, and the backup engine's confirmations
// clear them path by path. GUI thread only.
//
//   clean --click--> pending --commitExcludes--> sent --confirmations--> clean
//   pending --cancelExcludes--> clean
class HFileSystemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // protectedPath: the client's data folder, which is never unexcluded.
    HFileSystemModel(const QString &path, MountpointModel *mountpoints,
        const QString &protectedPath = QString(), QObject *parent = nullptr);
    ~HFileSystemModel() override;

    // The drives the tree starts from; empty gives the system's. Tests use a fixture.
    static void setDriveRoots(const QStringList &roots);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    HFileSystemItem *itemAt(const QModelIndex &index) const;
    QString pathAt(const QModelIndex &index) const;
    bool isFolderAt(const QModelIndex &index) const;
    bool isDriveAt(const QModelIndex &index) const;
    qint64 sizeAt(const QModelIndex &index) const;
    QModelIndex indexForPath(const QString &path) const;
    QModelIndex setCurrentPath(const QString &path);
    QModelIndex expandToPath(const QString &path);
    // Shows only this folder's own tree: the folder is the one entry at the
    // top, and nothing outside it is listed or takes a tick.
    void limitToFolder(const QString &folder);
    QString currentPath() const { return m_currentPath; }
    bool hasUncommittedExcludes() const;
    QSet<QString> pendingAdditions() const { return m_pendingAdd; }
    QSet<QString> pendingRemovals() const { return m_pendingRemove; }

signals:
    void updatedExcludes(HExcluder::HExcludes added, HExcluder::HExcludes removed);
    void modelchanged();

public slots:
    void refreshIndex(QModelIndex index);
    void addNetworkMountpoint(QString path);
    void excludes(HExcluder::HExcludes list);
    void commitExcludes();
    void cancelExcludes();
    void excludesAdded(int mountpointId, QStringList paths, bool immediate);
    void excludesRemoved(int mountpointId, QStringList paths);

private:
    QModelIndex indexOf(HFileSystemItem *item) const;
    // Lists a folder's entries, announcing them to the views.
    void load(HFileSystemItem *item);
    HFileSystemItem *findByComponents(const QString &path, bool loading);
    HFileSystemItem *topItemForServer(const QString &server) const;
    HFileSystemItem *addTopLevel(const QString &path);
    bool isProtected(const QString &path) const;
    bool outsideFolder(const QString &path) const;
    int excludeRelation(const QString &path) const;
    QString toolTip(const QString &path) const;
    Qt::CheckState checkState(const QString &path) const;

    MountpointModel *m_mountpoints;
    std::unique_ptr<HExcluder> m_excluder;
    QSet<QString> m_absolutePatterns;
    QString m_protected;
    QSet<QString> m_pendingAdd;
    QSet<QString> m_pendingRemove;
    HFileSystemItem *m_root;
    QString m_currentPath;
    QStringList m_headers;
    // The folder the tree is limited to; empty shows the whole computer.
    QString m_folder;
};
