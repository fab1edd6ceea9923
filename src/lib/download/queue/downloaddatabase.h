#pragma once

#include "count.h"
#include "error.h"
#include "queue/downloadrecord.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// The download queue's store dl.db: every accepted request is written here
// before the worker takes it. Emptied at every open, so requests live only
// for one run. Used from the download worker's thread alone.
//
//   closed --open ok--> open --close--> closed
//      |                  ^
//      +--open failed-----+ (opened stays set: the owner makes a new one)
class DownloadDatabase
{
public:
    using DownloadRecord = ::DownloadRecord;

    enum RequestState : qint32 { Queued = 1, Taken = 2 };

    struct AddResult
    {
        Error error;
        QHash<qint32, Count> perQueue;
        Count total;
        // Requests that were not stored (a local path already queued, or a
        // failed insert). Nothing will download them, so the owner must
        // answer their callers.
        QList<DownloadRecordPtr> refused;
    };

    struct RecordsResult
    {
        Error error;
        QList<DownloadRecordPtr> records;
    };

    explicit DownloadDatabase(const QString &folder);
    ~DownloadDatabase();
    DownloadDatabase(const DownloadDatabase &) = delete;
    DownloadDatabase &operator=(const DownloadDatabase &) = delete;

    const QString &path() const { return m_path; }
    bool isOpened() const { return m_opened; }
    qint32 queuedCount() const { return m_queuedCount; }

    Error open();
    void close();
    Error initialise();

    // Consumes the list.
    AddResult addRequests(QList<DownloadRecordPtr> &records);
    RecordsResult takeQueued(int space);
    RecordsResult queuedOfQueue(qint32 queue);

    void queueStateUpdate(const DownloadRecordPtr &record);
    void flushStateUpdates();
    void queueDelete(qint32 id);
    void flushDeletes();
    Error deleteAllExcept(qint32 state);
    Error deleteRequest(qint32 id);

private:
    QSqlDatabase connection() const;
    bool usable(const QSqlDatabase &db) const;
    RecordsResult select(const QString &sql, const QVariantHash &values);
    Error deleteWhere(const QString &sql, const QVariantHash &values, bool expectOne);

    QString m_path;
    bool m_opened = false;
    qint32 m_queuedCount = 0;
    QList<qint32> m_pendingDeletes;
    QList<DownloadRecordPtr> m_pendingUpdates;
};
