/*
 * Puts the action buttons into the revision table and turns their clicks into row numbers.
 * createEditor registers each button with one of two signal mappers, and the mappers, connected in
 * the constructor, emit buttonClicked or shareClicked with the row.
 */
#include "hcfiledetailitemdelegate.h"

#include "treeitem.h"
#include "treemodel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalMapper>
#include <QSortFilterProxyModel>

hcFileDetailItemDelegate::hcFileDetailItemDelegate(QSortFilterProxyModel *proxy, QObject *parent)
    : QItemDelegate(parent)
    , m_download(new QSignalMapper(this))
    , m_share(new QSignalMapper(this))
    , m_proxy(proxy)
{
    connect(m_download, &QSignalMapper::mappedInt, this, &hcFileDetailItemDelegate::buttonClicked);
    connect(m_share, &QSignalMapper::mappedInt, this, &hcFileDetailItemDelegate::shareClicked);
}

QWidget *hcFileDetailItemDelegate::createEditor(
    QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != 3)
        return QItemDelegate::createEditor(parent, option, index);
    const auto *model = qobject_cast<const treeModel *>(m_proxy->sourceModel());
    const treeItem *row = model ? model->itemFromIndex(m_proxy->mapToSource(index)) : nullptr;
    // The table's rows are revisions, and the shared state is read from their parent, the file.
    // Without a tree model or parent the button reads Share.
    const bool shared = row && row->parentItem() && row->parentItem()->isShared();

    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto button = [box, layout](const QString &text, QSignalMapper *mapper, int rowNumber) {
        auto *b = new QPushButton(text, box);
        b->setStyleSheet(QStringLiteral("padding:2px;"));
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::StrongFocus);
        // map is overloaded; the version without arguments finds the button through sender().
        QObject::connect(b, &QPushButton::clicked, mapper, qOverload<>(&QSignalMapper::map));
        // This is the proxy row at the time of creation, which the receiver maps back to a
        // revision.
        mapper->setMapping(b, rowNumber);
        layout->addWidget(b);
        return b;
    };
    button(tr("Download"), m_download, index.row())->setObjectName(QStringLiteral("downloadButton"));
    button(shared ? tr("Unshare") : tr("Share"), m_share, index.row())
        ->setObjectName(QStringLiteral("shareButton"));
    // Keeps the buttons together at the left edge.
    layout->addStretch();
    return box;
}
