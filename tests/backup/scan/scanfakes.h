#pragma once

#include "folderwatcher.h"
#include "scan/scanmanager.h"
#include "scan/scanmanagerworker.h"
#include "scan/scanuploader.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <atomic>
#include <memory>

// Stand-ins the scan worker is given in tests: they declare no signals of
// their own, so they need no meta-object.

// Takes every upload and keeps it until the test finishes it.
class RecordingUploader : public ScanUploader
{
public:
    // committedIn: the uploader's own front end hands a request over once
    // the worker's events run; then, through a connection of its own to
    // that sm.db, each request's row is looked for as committed.
    explicit RecordingUploader(const QString &committedIn = QString())
        : m_committedIn(committedIn)
    {
    }
    ~RecordingUploader() override
    {
        if (!m_committedIn.isEmpty())
            QSqlDatabase::removeDatabase(connectionName());
    }

    qint32 start(const ScanUploadRequest &request) override
    {
        if (!m_committedIn.isEmpty()) {
            const int fileId = request.fileId;
            QMetaObject::invokeMethod(
                this, [this, fileId] { checkCommitted(fileId); }, Qt::QueuedConnection);
        }
        QMutexLocker lock(&mutex);
        requests.insert(++lastId, request);
        return lastId;
    }
    void abort(qint32 upload) override
    {
        QMutexLocker lock(&mutex);
        aborted.append(upload);
    }
    void abortTag(int tag) override
    {
        QMutexLocker lock(&mutex);
        abortedTags.append(tag);
    }

    QMap<qint32, ScanUploadRequest> takeRequests()
    {
        QMutexLocker lock(&mutex);
        QMap<qint32, ScanUploadRequest> taken;
        taken.swap(requests);
        return taken;
    }
    QList<int> abortedTagList()
    {
        QMutexLocker lock(&mutex);
        return abortedTags;
    }
    void putBack(const QMap<qint32, ScanUploadRequest> &taken)
    {
        QMutexLocker lock(&mutex);
        requests = taken;
    }
    QMap<qint32, ScanUploadRequest> peek()
    {
        QMutexLocker lock(&mutex);
        return requests;
    }
    int pending()
    {
        QMutexLocker lock(&mutex);
        return requests.size();
    }

    // File rows looked for, and those not committed when their request was handed over.
    QPair<int, QList<int>> committedChecks()
    {
        QMutexLocker lock(&mutex);
        return { checked, uncommitted };
    }

    QMutex mutex;
    QMap<qint32, ScanUploadRequest> requests;
    QList<qint32> aborted;
    QList<int> abortedTags;
    qint32 lastId = 0;
    int checked = 0;
    QList<int> uncommitted;

private:
    QString connectionName() const { return QStringLiteral("committed-%1").arg(quintptr(this)); }
    void checkCommitted(int fileId)
    {
        bool found = false;
        {
            QSqlDatabase db = QSqlDatabase::contains(connectionName())
                ? QSqlDatabase::database(connectionName())
                : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName());
            if (!db.isOpen()) {
                db.setDatabaseName(m_committedIn);
                db.open();
            }
            QSqlQuery query(db);
            found = query.exec(QStringLiteral("SELECT COUNT(*) FROM files WHERE id = %1").arg(fileId))
                && query.next() && query.value(0).toInt() == 1;
        }
        QMutexLocker lock(&mutex);
        ++checked;
        if (!found)
            uncommitted.append(fileId);
    }

    QString m_committedIn;
};

// Events come from the test; add() answers as the test decides.
class FakeWatcher : public platform::FolderWatcher
{
public:
    AddResult add(const QString &root) override
    {
        QMutexLocker lock(&mutex);
        roots.append(root);
        ++adds;
        return { 7, addError };
    }
    bool remove(const QString &root) override
    {
        QMutexLocker lock(&mutex);
        return roots.removeAll(root) > 0;
    }
    int watchedFolders() const override { return 0; }

    void inject(int type, const QString &path, const QString &newPath = QString())
    {
        platform::WatchEvent event;
        event.watch = 7;
        event.type = type;
        event.path = path;
        event.newPath = newPath;
        emit changed(event);
    }

    QMutex mutex;
    QStringList roots;
    std::atomic<int> adds { 0 };
    int addError = 0;
};

// A scan manager on the database at dbPath that watches nothing by itself,
// ticks every 20 ms, and hands its uploads to a recording uploader, named in
// uploader once the worker has made it.
inline std::unique_ptr<ScanManager> makeTestScanManager(
    const QString &dbPath, std::atomic<RecordingUploader *> &uploader)
{
    ScanWorkerOptions options;
    options.watchDelayMs = 0;
    // Deadlines of tests hold on a busy machine only at the normal priority.
    options.lowPriority = false;
    auto *worker = new ScanManagerWorker(
        false, dbPath,
        [&uploader] {
            auto made = std::make_unique<RecordingUploader>();
            uploader = made.get();
            return made;
        },
        [] { return std::make_unique<FakeWatcher>(); }, options);
    worker->setTickInterval(20);
    return std::make_unique<ScanManager>(worker);
}
