#pragma once

#include "changelog/changelogreader.h"
#include "error.h"
#include "jobs/downloadjobdatabase.h"
#include "jobs/downloadjobdescription.h"
#include "syncmanagermessage.h"

#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

class DownloadJobComitter;
class HNetworkAccessManager;
class QThread;

namespace HDownload {

class ChangeLogTask;

// The running warning about names Windows cannot hold.
struct EncounteredError
{
    qint32 replacements = 0;
    QSet<QChar> characters;
    QString text;
    qint32 skippedFiles = 0;
    qint64 skippedBytes = 0;
};

// One chosen folder's change log as it streams in.
struct HChangeLogRequest
{
    QString path;
    std::unique_ptr<ChangeLogReader> reader;
    bool done = false;
    ChangeLogTask *task = nullptr;
    bool failed = false;
};

// Prepares a restore job from the service: reads the change log of each chosen
// folder as it streams in, turns every completed file (and each chosen single
// file) into a record of the job and hands them in batches of 100 to the
// committer, which writes the job's database in its own thread. When every
// change log is read the job is announced (startedQueue).
//
//   set up --startLoading--> requests running --all done--> startedQueue
//     --stoprightnow(keep)--> committer stops (database kept or deleted) --> deleted
class HDownloadParser : public QObject
{
    Q_OBJECT

public:
    using Decorator = std::function<void(QNetworkRequest &)>;
    static constexpr int BatchSize = 100;

    HDownloadParser(const QString &userName, const QString &serverUrl, const QString &dataFolder,
        QObject *parent = nullptr);
    ~HDownloadParser() override;

    void setRequestDecorator(Decorator decorator) { m_decorator = std::move(decorator); }
    void setIncludeDeletedPaths(const QStringList &paths) { m_includeDeleted = paths; }
    void addFolder(const QString &path);
    void setFiles(const QList<SyncManagerMessage::SyncFile> &files) { m_files += files; }

    const DownloadJobDescription &job() const { return m_job; }
    // The job's local folder; the description carries it to the job worker.
    void setTargetFolder(const QString &path) { m_job.path = path; }

signals:
    void startedQueue(DownloadJobDescription job);
    void parseProgress(qlonglong files, qlonglong bytes);
    void parseWarning(HDownload::EncounteredError err);
    // The job's database is written and kept: the job may start.
    void committed(DownloadJobDescription job);
    // Writing the job's database failed; committed may still follow.
    void commitFailed(Error err);
    // A chosen folder's change log could not be read (not when cancelled):
    // the job lacks what the folder holds past what was read.
    void folderFailed(QString path, Error err);

public slots:
    void startLoading();
    void stoprightnow(bool commit);
    void failure(Error err);
    void commitCompleted();

private slots:
    void requestHasData(QByteArray data);
    void requestFinished();

private:
    void startRequest(HChangeLogRequest *request);
    void readChangeLog(HChangeLogRequest *request);
    void endFile(HChangeLogRequest *request, SyncManagerMessage::SyncFile file);
    void takeFile(HChangeLogRequest *request, const SyncManagerMessage::SyncFile &file);
    bool makeRecord(
        const SyncManagerMessage::SyncFile &file, const QString &base, DownloadJobDatabase::File *out);
    void addRecord(const DownloadJobDatabase::File &record);
    void handOver();
    void announceWhenDone();
    HChangeLogRequest *requestOf(QObject *task);
    QString jobName() const;

    Decorator m_decorator;
    QString m_userName;
    QString m_serverUrl;
    QString m_dataFolder;
    DownloadJobDescription m_job;
    DownloadJobComitter *m_committer = nullptr;
    QThread *m_committerThread = nullptr;
    QList<DownloadJobDatabase::File> m_pending;
    bool m_keepDatabase = true;
    bool m_announced = false;
    EncounteredError m_warning;
    QList<SyncManagerMessage::SyncFile> m_files;
    QList<QString> m_order;
    QHash<QString, HChangeLogRequest *> m_requests;
    qint64 m_countedFiles = 0;
    qint64 m_countedBytes = 0;
    QStringList m_includeDeleted;
    HNetworkAccessManager *m_network = nullptr;
};

} // namespace HDownload

Q_DECLARE_METATYPE(HDownload::EncounteredError)
