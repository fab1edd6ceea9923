#pragma once

#include <QWidget>

#include <functional>

class MountpointModel;
class QPushButton;
class QTableView;

// The backup folders: their state and counts, and adding, removing,
// pausing, scanning, excludes and the schedule.
class BackupFoldersPage : public QWidget
{
    Q_OBJECT

public:
    using FolderChooser = std::function<QString()>;
    // (title, text) -> whether the user confirmed.
    using Confirm = std::function<bool(const QString &, const QString &)>;

    BackupFoldersPage(MountpointModel *model, const QString &dataFolder, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }
    // Asks which folder to add; by default a folder dialog.
    void setFolderChooser(FolderChooser chooser) { m_choose = std::move(chooser); }
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *excludesButton() const { return m_excludes; }
    QPushButton *scheduleButton() const { return m_schedule; }

    void addFolder();
    void removeSelected();
    void openExcludes();
    void openSchedule();

private:
    QModelIndex selected() const;
    void refreshButtons();
    // A message that does not hold up the event loop.
    void notify(const QString &title, const QString &text);

    MountpointModel *m_model;
    QString m_dataFolder;
    QTableView *m_table;
    QPushButton *m_add;
    QPushButton *m_remove;
    QPushButton *m_pause;
    QPushButton *m_scan;
    QPushButton *m_excludes;
    QPushButton *m_schedule;
    FolderChooser m_choose;
    Confirm m_confirm;
};
