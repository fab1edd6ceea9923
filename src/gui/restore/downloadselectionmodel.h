#pragma once

#include "syncmanagermessage.h"

#include <QMap>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <functional>

class treeItem;
class treeModel;

// The restore tree with tick boxes, for choosing what a restore job holds:
// folders and files only (no "..", revisions or search rows), deleted ones
// only while they are asked for. A ticked folder takes everything below it.
// Folders not listed yet are listed through the loader when expanded.
class DownloadSelectionModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using Loader = std::function<void(treeItem *node)>;

    // One chosen folder or file as the tree names it, for the user to read.
    struct Source
    {
        QString path; // the names from the top of the tree, "Laptop/Pictures/Holiday"
        bool folder = false;
        bool deleted = false;
    };

    struct Selection
    {
        QStringList folders; // service paths with a leading "/"
        QList<SyncManagerMessage::SyncFile> files;
        QList<Source> sources; // every folder and file above, in service path order
        bool isEmpty() const { return folders.isEmpty() && files.isEmpty(); }
    };

    DownloadSelectionModel(treeModel *source, Loader loader, QObject *parent = nullptr);

    void setShowDeleted(bool show);
    bool showDeleted() const { return m_showDeleted; }
    // What is ticked and shown, without what a ticked folder already holds.
    Selection selection() const;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    void selectionChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;

private:
    struct Choice
    {
        bool folder = false;
        bool deleted = false;
        QString shownPath;
        SyncManagerMessage::SyncFile file;
    };

    treeItem *itemOf(const QModelIndex &proxyIndex) const;
    static bool isFolder(const treeItem *item);
    static bool tickable(const treeItem *item);
    static QString pathOf(const treeItem *item);
    // The ticked folder that holds the path, if any.
    bool insideTicked(const QString &path) const;
    bool shown(const Choice &choice, const QString &path) const;
    void refreshBelow(const QModelIndex &parent);

    treeModel *m_source;
    Loader m_loader;
    bool m_showDeleted = false;
    QMap<QString, Choice> m_ticked;
};
