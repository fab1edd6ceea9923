#pragma once

#include "error.h"
#include "errors/errorhandler.h"
#include "records/config.h"
#include "records/uploadrequest.h"
#include "records/uploadtypes.h"

#include <QBasicTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <functional>
#include <memory>
#include <vector>

namespace Hftp {
class Checksummer;
class TokenSource;
struct ChecksumResult;
} // namespace Hftp

namespace hupl {

class uploadinstance;
class uploadobserver;

// The one upload engine of the process, on the uploader thread. Requests
// pass through four stages; each accepted request is finished exactly once.
//
//   start --> waiting --> checksumming (one) --> ready --> uploading (max) --> finished
//                 ^             |                  |  ^
//                 |        failure --> handlers    |  +-- same content done
//                 +--- handed back ok --+          +--> blocked (same content in flight)
//   post --> transfer at once --> finished
class uploader : public QObject, public std::enable_shared_from_this<uploader>
{
    Q_OBJECT

public:
    struct Options
    {
        std::function<qint64()> clock; // ms since 1970 for the retry delays; system clock when empty
        int loopIntervalMs = 1000;
    };

    uploader(QString allocateUrl, std::shared_ptr<uploadobserver> observer);
    uploader(QString allocateUrl, std::shared_ptr<uploadobserver> observer, Options options);
    ~uploader() override;

    // New checksums start only while fewer requests than this are ahead.
    static constexpr int ChecksumLead = 100;
    // Requests beyond this many open ones get their row when their checksum starts.
    static constexpr int ObservedAtAcceptance = 100;

signals:
    void finished(std::shared_ptr<hupl::uploadrequest> req, Error error);

public slots:
    void set_blocking_error(Error err);
    void update_config(hupl::config cfg);
    void abort(hupl::upload_id_t id);
    void abort(std::vector<hupl::upload_id_t> ids);
    void aborttag(hupl::tag_t t);
    void start(std::shared_ptr<hupl::uploadrequest> req);
    void post(std::shared_ptr<hupl::uploadrequest> req);
    void register_error_handler(std::shared_ptr<hupl::error_handler> handler);
    void initialize();
    // Ends every transfer and the checksum thread before the thread stops.
    void teardown();

private slots:
    void finish(std::shared_ptr<hupl::uploadrequest> req, Error err);
    void loop();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Stage
    {
        QList<uploadrequest_ptr> queue;
        int limit = -1;
        bool hasRoom() const { return limit < 0 || queue.size() < limit; }
    };

    // False when the request left for the error handlers instead.
    bool start_checksum(const uploadrequest_ptr &req);
    bool describe_copy(const uploadrequest_ptr &req);
    void checksum_progress(int job, qlonglong progress, qlonglong total);
    void checksum_finished(const uploadrequest_ptr &req, const Hftp::ChecksumResult &result);
    bool start_upload(const uploadrequest_ptr &req);
    void upload_finished(const uploadrequest_ptr &req, const Error &error);
    void handle_error(const uploadrequest_ptr &req, const Error &error);
    void accept(const uploadrequest_ptr &req);
    void cancelChecksum(upload_id_t id);
    void queueLoop();
    static bool removeById(QList<uploadrequest_ptr> &queue, upload_id_t id, uploadrequest_ptr *removed);

    std::shared_ptr<uploadobserver> m_observer;
    int m_openCount = 0;
    Stage m_waiting;
    Stage m_checksumming;
    Stage m_ready;
    Stage m_uploading;
    QList<QPair<upload_id_t, int>> m_checksumJobs;
    // Aborted while checksummed: the checksum may end before the cancel
    // reaches it, and the abort must hold all the same.
    QSet<upload_id_t> m_cancelledChecksums;
    QList<QPair<int, QString>> m_jobPaths;
    Hftp::Checksummer *m_checksummer = nullptr;
    std::shared_ptr<Hftp::TokenSource> m_store;
    QHash<upload_id_t, std::shared_ptr<uploadinstance>> m_instances;
    QHash<QString, uploadrequest_ptr> m_running; // md5 -> the transfer carrying it
    QHash<QString, QList<uploadrequest_ptr>> m_blocked; // md5 -> the same content, in arrival order
    QBasicTimer m_loopTimer;
    QList<error_handler_ptr> m_handlers;
    QString m_allocateUrl;
    QString m_deviceName;
    QString m_userAgent;
    Error m_blockingError;
    Options m_options;
    bool m_loopQueued = false;
    bool m_initialized = false;
};

} // namespace hupl
