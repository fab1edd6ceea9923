#include "frontend/uploadstub.h"

#include "callrelay.h"
#include "count.h"
#include "engine/uploader.h"
#include "logger.h"
#include "observe/uploadobserver.h"
#include "threadcheck.h"

#include <QMutex>
#include <QThread>

#include <algorithm>

namespace hupl {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("UR"));
    return l;
}

struct Process
{
    QMutex mutex;
    QThread *thread = nullptr;
    std::shared_ptr<uploader> engine;
    std::shared_ptr<uploadobserver> observer;
    bool stopped = false; // torn down; the engine may still wait for its thread
};

Process &process()
{
    static Process p;
    return p;
}

std::shared_ptr<uploader> engine()
{
    QMutexLocker lock(&process().mutex);
    return process().stopped ? nullptr : process().engine;
}

// The call and its arguments are built here, before it is queued, so the
// uploader's thread receives them whole (a call by name copies its arguments
// after it is posted). Qt frees the call on whichever thread drops it last,
// after a reference count the thread checker cannot see: the call names that
// hand-over itself.
template <typename Call> struct QueuedCall
{
    uploader *target;
    Call call;

    void operator()()
    {
        call(*target);
        threadcheck::handOver(this);
    }
    // Moved into the queued event: a batch of requests is not copied again.
    QueuedCall(const QueuedCall &) = default;
    QueuedCall(QueuedCall &&) = default;
    ~QueuedCall() { threadcheck::takeOver(this); }
};

template <typename Call> void invoke(const std::shared_ptr<uploader> &target, const char *slot, Call call)
{
    uploader *u = target.get();
    if (!u || !QMetaObject::invokeMethod(u, QueuedCall<Call> { u, std::move(call) }, Qt::QueuedConnection))
        log().warn(QStringLiteral("Uploader unreachable for %1").arg(QString::fromLatin1(slot)));
}

} // namespace

void uploadstub::OwnIds::insert(upload_id_t id)
{
    const auto before
        = [](const std::pair<upload_id_t, bool> &entry, upload_id_t value) { return entry.first < value; };
    if (m_ids.empty() || m_ids.back().first < id) {
        m_ids.emplace_back(id, true);
        ++m_live;
        return;
    }
    // Out of order only after the counter wrapped.
    const auto at = std::lower_bound(m_ids.begin(), m_ids.end(), id, before);
    if (at != m_ids.end() && at->first == id) {
        if (!at->second) {
            at->second = true;
            ++m_live;
        }
        return;
    }
    m_ids.emplace(at, id, true);
    ++m_live;
}

bool uploadstub::OwnIds::erase(upload_id_t id)
{
    const auto before
        = [](const std::pair<upload_id_t, bool> &entry, upload_id_t value) { return entry.first < value; };
    const auto at = std::lower_bound(m_ids.begin(), m_ids.end(), id, before);
    if (at == m_ids.end() || at->first != id || !at->second)
        return false;
    at->second = false;
    --m_live;
    // Swept when most are reported: each entry is moved a bounded number of times.
    const size_t dead = m_ids.size() - size_t(m_live);
    if (dead >= 64 && dead > size_t(m_live)) {
        m_ids.erase(std::remove_if(m_ids.begin(), m_ids.end(),
                        [](const std::pair<upload_id_t, bool> &entry) { return !entry.second; }),
            m_ids.end());
        if (m_ids.capacity() > 4 * m_ids.size() + 1024)
            m_ids.shrink_to_fit();
    }
    return true;
}

void uploadstub::register_meta_types()
{
    qRegisterMetaType<std::shared_ptr<hupl::uploadrequest>>("std::shared_ptr<hupl::uploadrequest>");
    Error::registerMetaType();
    Count::registerMetaType();
    qRegisterMetaType<hupl::upload_id_t>("hupl::upload_id_t");
    qRegisterMetaType<hupl::upload_id_t>("upload_id_t");
    qRegisterMetaType<hupl::tag_t>("hupl::tag_t");
    qRegisterMetaType<hupl::tag_t>("tag_t");
    qRegisterMetaType<std::vector<hupl::upload_id_t>>("std::vector<hupl::upload_id_t>");
    qRegisterMetaType<std::vector<hupl::upload_id_t>>("std::vector<upload_id_t>");
    qRegisterMetaType<hupl::Action>("hupl::Action");
    qRegisterMetaType<hupl::Action>("Action");
    qRegisterMetaType<std::shared_ptr<hupl::error_handler>>("std::shared_ptr<hupl::error_handler>");
    qRegisterMetaType<std::shared_ptr<hupl::error_handler>>("std::shared_ptr<error_handler>");
    qRegisterMetaType<hupl::config>("hupl::config");
}

Error uploadstub::initialize(const QString &allocateUrl)
{
    return initialize(allocateUrl, Options());
}

Error uploadstub::initialize(const QString &allocateUrl, const Options &options)
{
    Process &p = process();
    QMutexLocker lock(&p.mutex);
    if (p.thread && p.thread->isRunning())
        return Error(Error::AlreadyStarted, QString());
    register_meta_types();
    if (!p.thread) {
        p.thread = new QThread;
        p.thread->setObjectName(QStringLiteral("uploader"));
    }
    p.thread->start();
    p.stopped = false;
    p.observer = std::make_shared<uploadobserver>();
    p.observer->moveToThread(p.thread);
    uploader::Options engineOptions;
    engineOptions.clock = options.clock;
    engineOptions.loopIntervalMs = options.loopIntervalMs;
    p.engine = std::make_shared<uploader>(allocateUrl, p.observer, engineOptions);
    p.engine->moveToThread(p.thread);
    // Without its network the engine's loop leaves every request waiting.
    if (!options.holdRequests)
        QMetaObject::invokeMethod(p.engine.get(), &uploader::initialize, Qt::QueuedConnection);
    return Error();
}

void uploadstub::update_config(const config &cfg)
{
    invoke(engine(), "update_config", [cfg](uploader &u) { u.update_config(cfg); });
}

void uploadstub::register_error_handler(const error_handler_ptr &handler)
{
    invoke(engine(), "register_error_handler", [handler](uploader &u) { u.register_error_handler(handler); });
}

void uploadstub::set_blocking_error(const Error &error)
{
    invoke(engine(), "set_blocking_error", [error](uploader &u) { u.set_blocking_error(error); });
}

void uploadstub::shutdown()
{
    Process &p = process();
    QMutexLocker lock(&p.mutex);
    if (!p.thread || !p.thread->isRunning())
        return;
    if (p.engine)
        QMetaObject::invokeMethod(p.engine.get(), &uploader::teardown, Qt::BlockingQueuedConnection);
    p.stopped = true;
    p.thread->quit();
    if (!p.thread->wait(5000)) {
        log().warn(QStringLiteral("Uploader thread did not stop"));
        return;
    }
    // Its thread has ended: the engine and what it holds go now, on the
    // caller's thread, not when the program's statics are destroyed.
    std::shared_ptr<uploader> ended;
    ended.swap(p.engine);
    if (ended)
        threadcheck::takeOver(ended.get());
    lock.unlock();
}

std::shared_ptr<uploadobserver> uploadstub::upload_observer()
{
    QMutexLocker lock(&process().mutex);
    return process().observer;
}

std::shared_ptr<uploadstub> uploadstub::create()
{
    // Its own answers are queued too, also before the uploader exists.
    register_meta_types();
    std::shared_ptr<uploadstub> stub(new uploadstub);
    stub->m_uploader = engine();
    if (stub->m_uploader) {
        // The reports of a busy uploader reach this thread in batches, in
        // their order: one event and one wake-up for the lot, not one each.
        // Run on the uploader's thread, this touches only the relay, which
        // the destructor cuts.
        stub->m_relay = std::make_shared<Hftp::CallRelay>(stub.get());
        uploadstub *target = stub.get();
        QThread *home = stub->thread();
        stub->m_connections << connect(stub->m_uploader.get(), &uploader::finished,
            [relay = stub->m_relay, target, home](std::shared_ptr<uploadrequest> req, Error err) {
                if (QThread::currentThread() == home)
                    target->finished_internal(std::move(req), std::move(err));
                else
                    relay->post([target, req = std::move(req), err = std::move(err)] {
                        target->finished_internal(req, err);
                    });
            });
    }
    return stub;
}

uploadstub::~uploadstub()
{
    // What was started reaches the uploader as it always did; only the
    // reports find no front end any more.
    send_outgoing();
    for (const auto &c : qAsConst(m_connections))
        disconnect(c);
    if (m_relay)
        m_relay->cut();
}

upload_id_t uploadstub::hand_over(const uploaddata_ptr &data, const char *name, Slot slot)
{
    auto req = std::make_shared<uploadrequest>(data);
    m_ownIds.insert(req->id);
    if (!data || data->local.isEmpty() || data->path.isEmpty()) {
        answer(req,
            Error(Error::InvalidRequest,
                QStringLiteral("hupl::uploaddata is invalid. probably created with an invalid root object")));
    } else if (m_uploader && slot == &uploader::start) {
        // A caller starts many at once (a scanned folder's files): they cross
        // to the uploader's thread together, when this thread's events run,
        // and are checked against the running uploader then.
        if (!m_outgoingListed.empty())
            send_outgoing();
        if (m_outgoing.empty())
            QMetaObject::invokeMethod(
                this, [this] { send_outgoing(); }, Qt::QueuedConnection);
        m_outgoing.push_back(req);
    } else if (!m_uploader || m_uploader != engine()) {
        refuse(req);
    } else {
        send_outgoing();
        invoke(m_uploader, name, [slot, req](uploader &u) { (u.*slot)(req); });
    }
    return req->id;
}

void uploadstub::send_outgoing()
{
    if (m_outgoing.empty() && m_outgoingListed.empty())
        return;
    std::vector<uploadrequest_ptr> batch;
    batch.swap(m_outgoing);
    std::vector<pending_listed> listed;
    listed.swap(m_outgoingListed);
    if (m_uploader != engine()) {
        for (const auto &req : batch)
            refuse(req);
        for (pending_listed &pending : listed)
            refuse(std::make_shared<uploadrequest>(make_data(pending.file), pending.id));
        return;
    }
    // Moved, not copied: a scan's batch holds many thousand requests.
    invoke(m_uploader, "start", [batch = std::move(batch), listed = std::move(listed)](uploader &u) mutable {
        for (const auto &req : batch)
            u.start(req);
        for (pending_listed &pending : listed)
            u.start(std::make_shared<uploadrequest>(make_data(pending.file), pending.id));
    });
}

uploaddata_ptr uploadstub::make_data(listed_file &file)
{
    auto data = uploaddata::from_listing(nullptr, file.local, file.bytes, file.created, file.modified);
    data->path = std::move(file.path);
    data->tag = file.tag;
    data->metadata.insert(QStringLiteral("id"), file.row);
    data->metadata.insert(QStringLiteral("parent"), file.parentRow);
    return data;
}

upload_id_t uploadstub::start_listed(listed_file file)
{
    // Refused as start refuses it, with the record it would have made.
    if (file.local.isEmpty() || file.path.isEmpty() || !m_uploader)
        return hand_over(make_data(file), "start", &uploader::start);
    if (!m_outgoing.empty())
        send_outgoing();
    if (m_outgoingListed.empty())
        QMetaObject::invokeMethod(
            this, [this] { send_outgoing(); }, Qt::QueuedConnection);
    const upload_id_t id = uploadrequest::next_id();
    m_ownIds.insert(id);
    m_outgoingListed.push_back({ id, std::move(file) });
    return id;
}

void uploadstub::refuse(const uploadrequest_ptr &req)
{
    // Made before the uploader started or used after it ended: a call queued
    // to it would never be answered.
    log().warn(QStringLiteral("Uploader not running for %1").arg(req->data->local));
    answer(req, Error(Error::NotSetup, QStringLiteral("The uploader is not running")));
}

void uploadstub::answer(const uploadrequest_ptr &req, const Error &error)
{
    // Through our own slot, so the id leaves own_ids like every other report.
    QMetaObject::invokeMethod(
        this, [this, req, error] { finished_internal(req, error); }, Qt::QueuedConnection);
}

upload_id_t uploadstub::start(const uploaddata_ptr &data)
{
    return hand_over(data, "start", &uploader::start);
}

upload_id_t uploadstub::post(const uploaddata_ptr &data)
{
    return hand_over(data, "post", &uploader::post);
}

void uploadstub::abort(upload_id_t id)
{
    send_outgoing();
    invoke(m_uploader, "abort", [id](uploader &u) { u.abort(id); });
}

void uploadstub::abort_ids(const std::vector<upload_id_t> &ids)
{
    send_outgoing();
    invoke(m_uploader, "abort", [ids](uploader &u) { u.abort(ids); });
}

void uploadstub::aborttag(tag_t tag)
{
    send_outgoing();
    invoke(m_uploader, "aborttag", [tag](uploader &u) { u.aborttag(tag); });
}

void uploadstub::finished_internal(std::shared_ptr<uploadrequest> req, Error err)
{
    if (m_ownIds.erase(req->id) || receive_all)
        emit finished(req, err);
}

} // namespace hupl
