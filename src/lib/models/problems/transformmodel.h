#pragma once

#include "blocks/blockerror.h"
#include "front/blockproblems.h"
#include "ownedlist.h"
#include "transforms/transform.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

#include <functional>

class transformmodeliteminterface;
namespace transforms {
class index;
}

// The sync problems: local names the service cannot take (name transforms)
// and sync operations that failed and wait for a retry (blocks). The
// registry and the block index report from the sync thread through queued
// signals; the model lives in the main thread.
class transformmodel : public QAbstractItemModel, public HSync::BlockProblems
{
    Q_OBJECT

public:
    using TextFn = std::function<QString(qint32)>;

    // Blocks by kind, as the tray counts them.
    struct Counts
    {
        int deleteFile = 0;
        int deleteFolder = 0;
        int download = 0;
        int upload = 0;
        int other = 0;
        bool any() const
        {
            return deleteFile > 0 || deleteFolder > 0 || download > 0 || upload > 0 || other > 0;
        }
    };

    explicit transformmodel(QObject *parent = nullptr);
    ~transformmodel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void connectSource(transforms::index *registry);
    void setTexts(TextFn shortText, TextFn longText);
    void setBrand(const QString &brand) { m_brand = brand; }
    Counts countByKind() const;
    transformmodeliteminterface *item(int id) const;
    void forEachIndex(const std::function<void(const QModelIndex &)> &callback, int column) const;
    void relayout();

signals:
    void removed_id(int id);

public slots:
    void added_block(transforms::blockerror_ptr br) override;
    void removed_block(int block_id) override;

private slots:
    void added(transforms::transform_ptr tr);
    void removed(transforms::transform_ptr tr);

private:
    void append(std::unique_ptr<transformmodeliteminterface> row);
    void dropRow(transformmodeliteminterface *row);

    OwnedList<transformmodeliteminterface> m_rows;
    QHash<int, transformmodeliteminterface *> m_byId;
    TextFn m_shortText;
    TextFn m_longText;
    QString m_brand;
};
