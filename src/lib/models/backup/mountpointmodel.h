/*
 * Declares a table model that sits between views and the manager of the folders it lists. Views
 * read through the QAbstractItemModel methods, user actions call the methods that take an index,
 * and the public slots take the manager's reports. Signals such as add, scan and del carry
 * requests outwards, so a call returns before its effect is known. The private layout helpers must
 * enclose any change to the list of rows, because views hold indexes into it.
 */
#pragma once

#include "error.h"
#include "folders/mountpoint.h"
#include "ownedlist.h"
#include "scan/hexcluder.h"
#include "scan/hscheduler.h"

#include <QAbstractItemModel>
#include <QList>
#include <QModelIndexList>
#include <QSet>
#include <QTimer>

// The backup folders, one row each (the sync folder never is one), with 26
// columns of names, states and counters. The backup-folder manager in the
// backup thread feeds it through queued signals; user actions leave as
// signals the manager carries out. An empty model shows one placeholder row
// without data. A 1 s timer repaints scheduled rows while any exists.
class MountpointModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Names the columns that code refers to by name; the rest are plain numbers in data().
    // ColumnCount is one more than the last column and also sizes the header array.
    enum Column {
        NameColumn = 0,
        LocalPathColumn = 1,
        StatusColumn = 3,
        FilesColumn = 8,
        BytesColumn = 9,
        UploadErrorFilesColumn = 22,
        PercentColumn = 24,
        NextScheduleColumn = 25,
        ColumnCount = 26,
    };

    explicit MountpointModel(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Null for the placeholder row or a foreign index. The pointer is good until that row is
    // removed, so use it at once or copy the record.
    const Mountpoint *mountpointAt(const QModelIndex &index) const;
    QList<Mountpoint> mountpoints() const;
    QStringList localPaths() const;
    void deleteAt(const QModelIndex &index);
    Error suspendAt(const QModelIndex &index);
    void scanAt(const QModelIndex &index);
    Error lockError() const { return m_lockError; }
    void setLockError(const Error &error);
    void setScheduleList(const QList<HScheduler::HSchedulerPeriod> &list);
    bool commitSchedules();
    QList<HScheduler::HSchedulerPeriod> scheduleList() const { return m_schedules; }
    HExcluder::HExcludes currentExcludes() const { return m_excludes; }
    bool isRefreshTimerRunning() const { return m_refresh.isActive(); }

    // Static and free of model state, so it gives the same words for a record that is in no row.
    static QString statusText(const Mountpoint &mp);

signals:
    void idle(bool mountpoints_idle);
    void set_schedules(QList<HScheduler::HSchedulerPeriod> schedule);
    void add_error(Error err);
    void add(QString path, QString name);
    void suspend(Mountpoint mp);
    void scan(Mountpoint mp);
    void del(Mountpoint mp);
    void listSchedules(int mountpoint);
    void schedules(QList<HScheduler::HSchedulerPeriod> intervals, Error error);
    void excludesAdded(int mountpointId, QStringList paths, bool immediate);
    void excludesRemoved(int mountpointId, QStringList paths);
    void excludes(HExcluder::HExcludes list);

public slots:
    void addExclude(int mountpointId, QStringList paths, bool immediate);
    void removeExclude(int mountpointId, QStringList paths, bool immediate);
    void gotschedules(QList<HScheduler::HSchedulerPeriod> intervals, Error error);
    void list(QList<Mountpoint> mpl);
    void drop(QString path);
    void added(Mountpoint mp, Error err);
    void updated(Mountpoint mp);
    // May remove the row as well as update it: a failure during creation takes the folder out of
    // the table.
    void error(Mountpoint mp, Error err);
    void deleted(Mountpoint mp, Error err);
    void pause_toggled(bool paused);
    void updateExcludes(HExcluder::HExcludes added, HExcluder::HExcludes removed);
    void excludeList(HExcluder::HExcludes exclude_list, Error error);

private slots:
    void refreshScheduledRows();

private:
    int rowForPath(const QString &path) const;
    Mountpoint *rowRecord(const QModelIndex &index) const;
    void mergeRow(int row, const Mountpoint &mp);
    void checkIdle();
    void removeRowRecord(int row);
    // Layout changes that keep persistent indexes on their records.
    void beginLayout();
    void endLayout();

    OwnedList<Mountpoint> m_rows;
    // The ids of the records in m_rows, kept so that added() can reject a duplicate. Both must
    // change together.
    QSet<int> m_ids;
    QTimer m_refresh;
    Error m_lockError;
    QList<HScheduler::HSchedulerPeriod> m_schedules;
    // The list held before the last setScheduleList, restored if the manager answers with an
    // error.
    QList<HScheduler::HSchedulerPeriod> m_previousSchedules;
    // Pairs of folder id and path; one folder may have several paths.
    HExcluder::HExcludes m_excludes;
    // Filled between beginLayout and endLayout and empty otherwise, so layout changes must not be
    // nested.
    QModelIndexList m_layoutIndexes;
};
