#pragma once

#include "error.h"
#include "errors/errorhandler.h"
#include "records/config.h"
#include "records/uploadrecord.h"
#include "records/uploadrequest.h"
#include "records/uploadtypes.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Hftp {
class CallRelay;
}

namespace hupl {

class uploader;
class uploadobserver;

// A caller's handle on the one uploader. Each component that uploads makes
// its own and uses it only on the thread that made it; it passes on the
// reports of the requests it started (all of them with receive_all).
class uploadstub : public QObject, public std::enable_shared_from_this<uploadstub>
{
    Q_OBJECT

public:
    struct Options
    {
        std::function<qint64()> clock; // ms since 1970 for the retry delays
        int loopIntervalMs = 1000;
        // Requests are accepted and kept in the uploader's queue, never
        // checksummed or sent: for measuring what reaches the uploader.
        bool holdRequests = false;
    };

    // Starts the uploader thread once; AlreadyStarted while it runs.
    static Error initialize(const QString &allocateUrl);
    static Error initialize(const QString &allocateUrl, const Options &options);
    static void update_config(const config &cfg);
    static void register_error_handler(const error_handler_ptr &handler);
    static void set_blocking_error(const Error &error);
    // Ends the transfers and the uploader thread.
    static void shutdown();
    static std::shared_ptr<uploadstub> create();
    static std::shared_ptr<uploadobserver> upload_observer();
    static void register_meta_types();

    ~uploadstub() override;

    // A file as a listing has just read it, with its remote path. Its request
    // is made on the uploader's thread: a scan hands over many thousand, and
    // making them is most of what the hand-over costs the scanning thread.
    struct listed_file
    {
        QString local;
        QString path;
        qint64 bytes = 0;
        qint64 created = 0;
        qint64 modified = 0;
        tag_t tag = NoTag;
        // Kept as the metadata "id" and "parent".
        int row = -1;
        int parentRow = -1;
    };

    upload_id_t start(const uploaddata_ptr &data);
    // As start, for a listed file.
    upload_id_t start_listed(listed_file file);
    upload_id_t post(const uploaddata_ptr &data);
    void abort(upload_id_t id);
    void abort_ids(const std::vector<upload_id_t> &ids);
    void aborttag(tag_t tag);

    bool receive_all = false;
    int pending_count() const { return m_ownIds.size(); }

signals:
    void finished(std::shared_ptr<hupl::uploadrequest> req, Error err);

public slots:
    void finished_internal(std::shared_ptr<hupl::uploadrequest> req, Error err);

private:
    // The ids of the requests this front end started and not yet reported.
    // Its ids rise (one counter, one thread), so they are appended in order and
    // found by bisection; a reported id is marked and swept out in bulk.
    class OwnIds
    {
    public:
        void insert(upload_id_t id);
        bool erase(upload_id_t id);
        int size() const { return m_live; }

    private:
        std::vector<std::pair<upload_id_t, bool>> m_ids; // id, still pending
        int m_live = 0;
    };

    uploadstub() = default;
    using Slot = void (uploader::*)(std::shared_ptr<uploadrequest>);
    upload_id_t hand_over(const uploaddata_ptr &data, const char *name, Slot slot);
    void answer(const uploadrequest_ptr &req, const Error &error);
    void refuse(const uploadrequest_ptr &req);
    // Hands the started requests over in one queued call; every other call
    // sends them first, so the uploader sees the calls in their order.
    void send_outgoing();
    struct pending_listed
    {
        upload_id_t id;
        listed_file file;
    };
    // The record of a listed file, whose strings it takes.
    static uploaddata_ptr make_data(listed_file &file);

    std::shared_ptr<uploader> m_uploader;
    QList<QMetaObject::Connection> m_connections;
    std::shared_ptr<Hftp::CallRelay> m_relay;
    OwnIds m_ownIds;
    // At most one of the two holds requests: each is sent before the other
    // takes one, so they reach the uploader in the order they were started.
    std::vector<uploadrequest_ptr> m_outgoing;
    std::vector<pending_listed> m_outgoingListed;
};

using uploadstub_ptr = std::shared_ptr<uploadstub>;

} // namespace hupl
