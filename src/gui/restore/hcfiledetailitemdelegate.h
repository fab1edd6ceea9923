#pragma once

#include <QItemDelegate>

class QSignalMapper;
class QSortFilterProxyModel;

// The revision table's buttons: Download, and Share or Unshare, in the
// fourth column of every revision row; each reports its row.
class hcFileDetailItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit hcFileDetailItemDelegate(QSortFilterProxyModel *proxy, QObject *parent = nullptr);

    QWidget *createEditor(
        QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    void buttonClicked(int row);
    void shareClicked(int row);

private:
    QSignalMapper *m_download;
    QSignalMapper *m_share;
    QSortFilterProxyModel *m_proxy;
};
