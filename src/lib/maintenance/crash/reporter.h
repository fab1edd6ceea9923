#pragma once

#include "cachedatabase.h"
#include "checksumrequest.h"
#include "crashreportsender.h"
#include "fullreport.h"

#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <memory>
#include <optional>

class HNetworkAccessManager;
class QFile;
class QNetworkReply;
class QTemporaryDir;
namespace Hftp {
class ChecksumThread;
}

namespace Crashreporter {

// Finds what helps to diagnose a crash (dumps, logs, databases) and uploads
// it with a record about the program to the crash-report endpoint, over TLS
// only. Files are checksummed one at a time on a thread of the reporter's
// own, uploaded at most three at a time (the session record counts as one),
// each recorded in the crash cache, and the run ends with one finished().
// Logs and databases are sent from copies in a private folder, deleted as
// soon as their upload is over.
//
//   idle --collect_logs--> running: pending -> checksumming -> ready -> in flight -> done
//   running --every file done--> finished(no error, or Incomplete with the first failure's reason)
//   running --abort--> aborting --last reply and checksum back--> finished(Cancelled)
//
// Lives on the thread that created it; replies and signals stay there.
class Reporter : public HFTP::CrashReportSender
{
    Q_OBJECT

public:
    static constexpr int MaxUploads = 3;
    // Rows tried more often than this are no longer collected.
    static constexpr int MaxAttempts = 5;
    // An upload that moves no byte for this long (a stalled service, or one
    // that does not answer TLS) ends as failed.
    static constexpr int DefaultTransferTimeoutMs = 30000;

    // network may be null for a reporter that only lists (load_cache).
    Reporter(HNetworkAccessManager *network, const QString &user, const QString &dataFolder,
        const QString &userAgent, QObject *parent = nullptr);
    ~Reporter() override;

    // Makes the crash report task build reporters of this class.
    static void install_factory();

    void setCollectExtra(bool collect) override { m_collectExtra = collect; }
    HFTP::CrashUploadReport loadCache(int selection) override;
    void collectLogs(const HFTP::CrashUploadReport &report) override;
    void abort() override;
    void setServer(int port, const QString &user, const QString &host) override;
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }

    // What the data folder holds worth sending, less what the cache knows as
    // sent or tried too often. Uploads nothing.
    FullReport load_cache(int kinds);
    // Starts the upload of the report.
    void collect_logs(const FullReport &report);

    // https://host[:port]/diagnostics/upload/<user>/<word>/<file>, the
    // variable parts percent-encoded.
    QUrl uploadUrl(const QString &word, const QString &fileName) const;
    QByteArray sessionKey() const { return m_sessionKey; }
    // Where the copies of one run go, below the program's private temporary folder.
    static QString copiesFolder();

    // The listings of load_cache, unsorted, absolute paths.
    static QStringList list_crash_dumps(const QString &logFolder);
    static QStringList list_databases(const QString &folder);
    static QStringList list_logs(const QString &logFolder);
    // The helper programs' logs that exist: the shadow-copy service's, then
    // the Explorer extension's.
    static QStringList shared_logs();
    // Collected items against the cache rows: an item the cache knows as
    // sent, or as tried more than MaxAttempts times, is left out; one it
    // knows otherwise comes back as the cache recorded it.
    static QList<CacheItem> merge_with_cache(const QList<CacheItem> &collected, const QList<CacheItem> &rows);

private slots:
    void push_uploads();
    void upload_progress(qint64 bytesSent, qint64 bytesTotal);
    void checksum_finished(Hftp::ChecksumRequest *r, Error e, QString result);
    void net_finished();

private:
    struct UploadItem
    {
        bool session = false;
        int id = 0;
        CacheItem item;
        QFile *file = nullptr; // owned by the reply once the upload starts
        QNetworkReply *reply = nullptr;
    };

    CacheItem makeItem(int kind, const QString &path) const;
    void copyForUpload(CacheItem &item);
    void recordInCache(const CacheItem &item);
    void saveInCache(const CacheItem &item, const QString &failure);
    void dropCopy(CacheItem &item);
    QNetworkRequest uploadRequest(
        const QString &word, const QString &fileName, const QByteArray &checksum, qint64 size) const;
    void checksumStage();
    void sessionStage();
    void uploadStage();
    void push_finished();
    void finish(const Error &error);
    // Why a finished upload did not go through, or empty when it did.
    QString failureOf(QNetworkReply *reply, int status) const;
    void countFailure(const QString &reason);

    CacheDatabase m_cache;
    QThread m_checksumThread;
    Hftp::ChecksumThread *m_checksummer = nullptr;
    QByteArray m_apiKey;
    QByteArray m_sessionKey;
    HNetworkAccessManager *m_network = nullptr;
    QString m_dataFolder;
    QString m_userAgent;
    QList<CacheItem> m_pending;
    SessionData m_session;
    QByteArray m_sessionXml;
    bool m_aborted = false;
    std::optional<UploadItem> m_checksumming;
    QList<UploadItem> m_ready;
    QHash<QNetworkReply *, UploadItem> m_inFlight;
    int m_port = 443;
    QString m_user;
    QString m_host;
    int m_nextId = 1;
    int m_failures = 0;
    int m_uploads = 0;
    QString m_firstFailure;
    int m_transferTimeoutMs = DefaultTransferTimeoutMs;
    int m_copyCount = 0;
    bool m_deleteAfterUpload = false;
    bool m_collectExtra = false;
    bool m_running = false;
    std::unique_ptr<QTemporaryDir> m_copies;
};

} // namespace Crashreporter
