#include "frontend/uploadstub.h"

#include "count.h"
#include "engine/uploader.h"
#include "logger.h"
#include "observe/uploadobserver.h"

#include <QMutex>
#include <QThread>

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
};

Process &process()
{
    static Process p;
    return p;
}

std::shared_ptr<uploader> engine()
{
    QMutexLocker lock(&process().mutex);
    return process().engine;
}

void invoke(
    const std::shared_ptr<uploader> &target, const char *slot, QGenericArgument a = QGenericArgument())
{
    if (!target || !QMetaObject::invokeMethod(target.get(), slot, Qt::QueuedConnection, a))
        log().warn(QStringLiteral("Uploader unreachable for %1").arg(QString::fromLatin1(slot)));
}

} // namespace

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
    p.observer = std::make_shared<uploadobserver>();
    p.observer->moveToThread(p.thread);
    uploader::Options engineOptions;
    engineOptions.clock = options.clock;
    engineOptions.loopIntervalMs = options.loopIntervalMs;
    p.engine = std::make_shared<uploader>(allocateUrl, p.observer, engineOptions);
    p.engine->moveToThread(p.thread);
    QMetaObject::invokeMethod(p.engine.get(), "initialize", Qt::QueuedConnection);
    return Error();
}

void uploadstub::update_config(const config &cfg)
{
    invoke(engine(), "update_config", Q_ARG(hupl::config, cfg));
}

void uploadstub::register_error_handler(const error_handler_ptr &handler)
{
    invoke(engine(), "register_error_handler", Q_ARG(std::shared_ptr<hupl::error_handler>, handler));
}

void uploadstub::set_blocking_error(const Error &error)
{
    invoke(engine(), "set_blocking_error", Q_ARG(Error, error));
}

void uploadstub::shutdown()
{
    Process &p = process();
    QMutexLocker lock(&p.mutex);
    if (!p.thread || !p.thread->isRunning())
        return;
    if (p.engine)
        QMetaObject::invokeMethod(p.engine.get(), "teardown", Qt::BlockingQueuedConnection);
    p.thread->quit();
    if (!p.thread->wait(5000))
        log().warn(QStringLiteral("Uploader thread did not stop"));
}

std::shared_ptr<uploadobserver> uploadstub::upload_observer()
{
    QMutexLocker lock(&process().mutex);
    return process().observer;
}

std::shared_ptr<uploadstub> uploadstub::create()
{
    std::shared_ptr<uploadstub> stub(new uploadstub);
    stub->m_uploader = engine();
    if (stub->m_uploader)
        stub->m_connections << connect(
            stub->m_uploader.get(), &uploader::finished, stub.get(), &uploadstub::finished_internal);
    return stub;
}

uploadstub::~uploadstub()
{
    for (const auto &c : qAsConst(m_connections))
        disconnect(c);
}

upload_id_t uploadstub::hand_over(const uploaddata_ptr &data, const char *slot)
{
    auto req = std::make_shared<uploadrequest>(data);
    m_ownIds.insert(req->id);
    if (data && !data->local.isEmpty() && !data->path.isEmpty()) {
        invoke(m_uploader, slot, Q_ARG(std::shared_ptr<hupl::uploadrequest>, req));
    } else {
        // Through our own slot, so the id leaves own_ids like every other report.
        QMetaObject::invokeMethod(this, "finished_internal", Qt::QueuedConnection,
            Q_ARG(std::shared_ptr<hupl::uploadrequest>, req),
            Q_ARG(Error,
                Error(Error::InvalidRequest,
                    QStringLiteral(
                        "hupl::uploaddata is invalid. probably created with an invalid root object"))));
    }
    return req->id;
}

upload_id_t uploadstub::start(const uploaddata_ptr &data)
{
    return hand_over(data, "start");
}

upload_id_t uploadstub::post(const uploaddata_ptr &data)
{
    return hand_over(data, "post");
}

void uploadstub::abort(upload_id_t id)
{
    invoke(m_uploader, "abort", Q_ARG(hupl::upload_id_t, id));
}

void uploadstub::abort_ids(const std::vector<upload_id_t> &ids)
{
    invoke(m_uploader, "abort", Q_ARG(std::vector<hupl::upload_id_t>, ids));
}

void uploadstub::aborttag(tag_t tag)
{
    invoke(m_uploader, "aborttag", Q_ARG(hupl::tag_t, tag));
}

void uploadstub::finished_internal(std::shared_ptr<uploadrequest> req, Error err)
{
    if (m_ownIds.erase(req->id) > 0 || receive_all)
        emit finished(req, err);
}

} // namespace hupl
