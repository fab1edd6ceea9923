/*
 * Lets the user manage the folders in a MountpointModel through a table and a row of buttons. Each
 * action finds its folder through selected() and the model, so the page keeps no folder state of
 * its own. The model's signals and the table's selection both lead to refreshButtons(), which
 * matches the buttons to the selected row. Questions go through the replaceable m_choose and
 * m_confirm, while messages go through notify().
 */
#include "backupfolderspage.h"

#include "backup/mountpointmodel.h"
#include "placeonscreen.h"
#include "scheduledialog.h"
#include "tray/hexcludewidget.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The columns the page shows: name, path, state, files, size, next schedule.
const QList<int> shownColumns { 0, 1, 3, 8, 9, 25 };

} // namespace

BackupFoldersPage::BackupFoldersPage(MountpointModel *model, const QString &dataFolder, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_dataFolder(dataFolder)
    , m_table(new QTableView(this))
    , m_add(new QPushButton(tr("Add folder..."), this))
    , m_remove(new QPushButton(tr("Remove"), this))
    , m_pause(new QPushButton(tr("Pause folder"), this))
    , m_scan(new QPushButton(tr("Scan now"), this))
    , m_excludes(new QPushButton(tr("Excludes..."), this))
    , m_schedule(new QPushButton(tr("Schedule..."), this))
    // Without a start folder the dialog would open in the program's working folder.
    , m_choose([this] {
        return QFileDialog::getExistingDirectory(this, tr("Back up a folder"), QDir::homePath());
    })
    , m_confirm([this](const QString &title, const QString &text) {
        return QMessageBox::question(this, title, text) == QMessageBox::Yes;
    })
{
    setObjectName(QStringLiteral("backupFoldersPage"));
    // The model comes first: setModel() gives the table a new selection model, the one connected
    // to below, and the header has no sections to configure until a model supplies columns.
    m_table->setModel(model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    // Every column is set explicitly, so one added to the model stays hidden until shownColumns
    // lists it.
    for (int column = 0; column < MountpointModel::ColumnCount; ++column)
        m_table->setColumnHidden(column, !shownColumns.contains(column));
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : { m_add, m_remove, m_pause, m_scan, m_excludes, m_schedule })
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &BackupFoldersPage::addFolder);
    connect(m_remove, &QPushButton::clicked, this, &BackupFoldersPage::removeSelected);
    // Refused only without a selected row, when there is nothing to pause.
    connect(m_pause, &QPushButton::clicked, this, [this] { (void)m_model->suspendAt(selected()); });
    connect(m_scan, &QPushButton::clicked, this, [this] { m_model->scanAt(selected()); });
    connect(m_excludes, &QPushButton::clicked, this, &BackupFoldersPage::openExcludes);
    connect(m_schedule, &QPushButton::clicked, this, &BackupFoldersPage::openSchedule);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &BackupFoldersPage::refreshButtons);
    // A layout change can move or replace rows without a selection signal, so the buttons are
    // checked again here.
    connect(model, &QAbstractItemModel::layoutChanged, this, &BackupFoldersPage::refreshButtons);
    // A pause or resume arrives as a change of the row, not of the selection.
    connect(model, &QAbstractItemModel::dataChanged, this, &BackupFoldersPage::refreshButtons);
    // The model reports a folder it could not add through this signal, not through a return value
    // of the call in addFolder().
    connect(model, &MountpointModel::add_error, this,
        [this](Error err) { notify(tr("Unable to add folder"), err.message()); });
    // Nothing is selected yet, so this first call disables the buttons that need a folder.
    refreshButtons();
}

// Single selection leaves at most one row. With none the index is invalid, and callers rely on
// mountpointAt() giving null for it.
QModelIndex BackupFoldersPage::selected() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

void BackupFoldersPage::refreshButtons()
{
    // The placeholder row of an empty list is no folder.
    const Mountpoint *mp = m_model->mountpointAt(selected());
    // Add and Schedule are left out because they need no selected folder: the schedule is read
    // from and written to the model as a whole.
    for (QPushButton *button : { m_remove, m_pause, m_scan, m_excludes })
        button->setEnabled(mp);
    m_pause->setText(mp && mp->suspended ? tr("Resume folder") : tr("Pause folder"));
}

void BackupFoldersPage::addFolder()
{
    // An empty path means the chooser was cancelled or none is set; nothing is added then.
    const QString path = m_choose ? m_choose() : QString();
    if (path.isEmpty())
        return;
    if (m_model->localPaths().contains(path)) {
        notify(tr("Already backed up"), tr("%1 is backed up already.").arg(path));
        return;
    }
    m_model->drop(path);
}

void BackupFoldersPage::removeSelected()
{
    const Mountpoint *mp = m_model->mountpointAt(selected());
    if (!mp)
        return;
    // The default question runs its own event loop, in which the model can change, so the
    // selection is read anew for the deletion instead of using an index taken before it.
    if (m_confirm(tr("Remove backup folder"),
            tr("Stop backing up %1? What is stored on the service stays there.").arg(mp->path)))
        m_model->deleteAt(selected());
}

void BackupFoldersPage::openExcludes()
{
    const Mountpoint *mp = m_model->mountpointAt(selected());
    if (!mp)
        return;
    // The page is the parent and so owns the window, while the Qt::Window flag makes it a separate
    // window instead of a widget drawn inside the page. Closing it deletes it.
    auto *window = new HExcludeWidget(mp->path, m_model, m_dataFolder, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlag(Qt::Window);
    placeOnScreen(window, this);
    window->show();
}

void BackupFoldersPage::openSchedule()
{
    auto *dialog = new ScheduleDialog(m_model->scheduleList(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the edited periods are fetched when the dialog is accepted. It
    // still exists then, since deletion on close is deferred to the event loop. A cancelled dialog
    // leaves the model's schedule as it was.
    connect(
        dialog, &QDialog::accepted, this, [this, dialog] { m_model->setScheduleList(dialog->periods()); });
    dialog->open();
}

void BackupFoldersPage::notify(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
