/*
 * Builds the window for choosing what a backup folder leaves out and links its tree to the backup
 * folder list. The view shows the file system model through a sorting proxy, so indexes must be
 * mapped when passing between view and model. Changes stay in the model until apply() or cancel()
 * sends its signal there, and the apply bar is visible just as long as the model reports
 * uncommitted changes.
 */
#include "hexcludewidget.h"

#include "backup/mountpointmodel.h"
#include "hfilesystemmodel.h"
#include "hfilesystemproxymodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

// The bar is created before the two buttons because it is their parent; the members are
// initialised in the order the header declares them.
HExcludeWidget::HExcludeWidget(
    const QString &path, MountpointModel *mountpoints, const QString &dataFolder, QWidget *parent)
    : QWidget(parent)
    , m_model(new HFileSystemModel(path, mountpoints, dataFolder, this))
    , m_proxy(new HFileSystemProxyModel(this))
    , m_view(new QTreeView(this))
    , m_applyBar(new QWidget(this))
    , m_apply(new QPushButton(tr("Apply"), m_applyBar))
    , m_cancel(new QPushButton(tr("Cancel"), m_applyBar))
{
    setObjectName(QStringLiteral("HExcludeWidget"));
    setWindowTitle(tr("Exclude from backup: %1").arg(path));
    // Excludes outside the folder would stop it or other folders, never shape it.
    m_model->limitToFolder(path);
    m_proxy->setSourceModel(m_model);
    m_view->setModel(m_proxy);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(0, Qt::AscendingOrder);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setStretchLastSection(false);

    auto *barLayout = new QHBoxLayout(m_applyBar);
    barLayout->addWidget(new QLabel(tr("Your changes are not saved yet."), m_applyBar));
    barLayout->addStretch(1);
    barLayout->addWidget(m_cancel);
    barLayout->addWidget(m_apply);
    m_applyBar->setStyleSheet(QStringLiteral("background: #fff4d6;"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Checked folders and files are not backed up."), this));
    layout->addWidget(m_view, 1);
    layout->addWidget(m_applyBar);

    if (mountpoints) {
        // Excludes travel both ways: committed changes go to the folder list, and its own reports
        // come back to keep the tree current. Without a folder list, none of these links exist.
        connect(m_model, &HFileSystemModel::updatedExcludes, mountpoints, &MountpointModel::updateExcludes);
        connect(mountpoints, &MountpointModel::excludes, m_model, &HFileSystemModel::excludes);
        connect(mountpoints, &MountpointModel::excludesAdded, m_model, &HFileSystemModel::excludesAdded);
        connect(mountpoints, &MountpointModel::excludesRemoved, m_model, &HFileSystemModel::excludesRemoved);
    }
    connect(this, &HExcludeWidget::commitExcludes, m_model, &HFileSystemModel::commitExcludes);
    connect(this, &HExcludeWidget::cancelExcludes, m_model, &HFileSystemModel::cancelExcludes);
    connect(m_model, &HFileSystemModel::modelchanged, this, &HExcludeWidget::refreshApplyBar);
    connect(m_apply, &QPushButton::clicked, this, &HExcludeWidget::apply);
    connect(m_cancel, &QPushButton::clicked, this, &HExcludeWidget::cancel);
    connect(m_view, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        // The view hands out proxy indexes, which the source model cannot interpret.
        const QModelIndex source = m_proxy->mapToSource(index);
        if (m_model->isFolderAt(source))
            m_model->setCurrentPath(m_model->pathAt(source));
    });

    // Opens the folder and every parent up to the root, since an expanded node stays hidden under
    // a collapsed one. The loop ends at the invalid index above the top level.
    const QModelIndex folder = m_proxy->mapFromSource(m_model->expandToPath(path));
    for (QModelIndex open = folder; open.isValid(); open = open.parent())
        m_view->expand(open);
    // If the path has no index in the tree, the selection and scroll position are left alone.
    if (folder.isValid()) {
        m_view->setCurrentIndex(folder);
        m_view->scrollTo(folder);
    }
    refreshApplyBar();
    resize(680, 520);
}

HExcludeWidget::~HExcludeWidget() = default;

void HExcludeWidget::apply()
{
    // One commit per press: the signal reaches the model's slot.
    emit commitExcludes();
    // Model and window share a thread, so the commit slot has already run when the bar is checked
    // here.
    refreshApplyBar();
}

void HExcludeWidget::cancel()
{
    emit cancelExcludes();
    refreshApplyBar();
}

void HExcludeWidget::refreshApplyBar()
{
    m_applyBar->setVisible(m_model->hasUncommittedExcludes());
}
