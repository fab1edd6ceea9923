/*
 * Gives each call an id, parks its callback in the table for its kind and queues the request on
 * the worker's thread; the worker's signals then lead back to the callback by id. Several stubs
 * may share one worker, so a stub also hears answers to calls that are not its own and passes over
 * ids missing from its tables. Taking an entry out of its table is what ends a call, so an answer
 * that arrives later finds nothing to run.
 */
#include "stub.h"

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "cancellable.h"
#include "hftpworker.h"

#include <QAtomicInt>
#include <QMetaObject>
#include <QXmlStreamReader>

namespace Hftp {

namespace {

// Ids of calls that no worker will ever see; negative so they never meet a worker's.
QAtomicInt &orphanCounter()
{
    static QAtomicInt counter(0);
    return counter;
}

} // namespace

stub::stub(std::shared_ptr<worker> w)
    : m_worker(std::move(w))
{
    // The ids, hashes and errors cross threads in queued signals, which Qt delivers only for
    // registered types.
    register_worker_metatypes();
    if (m_worker) {
        connect(m_worker.get(), &worker::finished, this, &stub::finished);
        connect(m_worker.get(), &worker::stream, this, &stub::stream);
        connect(m_worker.get(), &worker::client_disabled, this, &stub::client_disabled);
    }
}

stub::~stub() = default;

hftp_worker_id stub::nextId()
{
    // The counter yields its old value, so the first orphan id is -0 - 1 = -1 and the next is -2.
    return m_worker ? m_worker->next_id() : -orphanCounter().fetchAndAddOrdered(1) - 1;
}

std::shared_ptr<cancellable> stub::handle(hftp_worker_id id)
{
    // The handle holds a strong reference and so keeps the stub alive until it is spent or
    // dropped. shared_from_this() needs a stub already owned by a shared_ptr.
    return std::make_shared<cancellable>(shared_from_this(), id);
}

// Runs invoke before returning, which is why callers may capture by reference in it; what they
// queue inside must hold copies.
void stub::dispatch(hftp_worker_id id, const std::function<void(worker *)> &invoke)
{
    if (m_worker) {
        invoke(m_worker.get());
        return;
    }
    // Queued, so the callback cannot run before the caller has its handle and can still abort the
    // call.
    QMetaObject::invokeMethod(
        this,
        [this, id]() {
            finished(
                id, QByteArray(), Error(Error::NotSetup, QStringLiteral("The API worker is not running")));
        },
        Qt::QueuedConnection);
}

void stub::dispatchUri(hftp_worker_id id, UriSlot slot, const QString &uri, const QStringHash &params)
{
    dispatch(id, [&](worker *w) {
        QMetaObject::invokeMethod(
            w, [w, slot, id, uri, params] { (w->*slot)(id, uri, params); }, Qt::QueuedConnection);
    });
}

std::shared_ptr<cancellable> stub::get_and_process(
    const QString &uri, GetCallback callback, const QStringHash &params)
{
    const hftp_worker_id id = nextId();
    // The callback is stored before the request is queued, so even the fastest answer finds it.
    m_get.insert(id, std::move(callback));
    dispatchUri(id, &worker::get_and_process, uri, params);
    return handle(id);
}

std::shared_ptr<cancellable> stub::stream_and_process(
    const QString &uri, StreamCallback callback, const QStringHash &params)
{
    const hftp_worker_id id = nextId();
    m_stream.insert(id, std::move(callback));
    dispatchUri(id, &worker::stream_and_process, uri, params);
    return handle(id);
}

std::shared_ptr<cancellable> stub::post_and_process(
    const QString &uri, PostCallback callback, const QStringHash &params)
{
    const hftp_worker_id id = nextId();
    m_post.insert(id, std::move(callback));
    dispatchUri(id, &worker::post_and_process, uri, params);
    return handle(id);
}

std::shared_ptr<cancellable> stub::post_as_named_and_process(
    const QString &uri, PostCallback callback, const QStringHash &params)
{
    const hftp_worker_id id = nextId();
    m_post.insert(id, std::move(callback));
    dispatchUri(id, &worker::post_as_named_and_process, uri, params);
    return handle(id);
}

std::shared_ptr<cancellable> stub::post_and_process_data(const QString &uri, const QByteArray &data,
    const QByteArray &contentType, PostCallback callback, const QStringHash &params)
{
    const hftp_worker_id id = nextId();
    m_post.insert(id, std::move(callback));
    dispatch(id, [&](worker *w) {
        QMetaObject::invokeMethod(
            w,
            [w, id, uri, params, data, contentType] {
                w->post_and_process_data(id, uri, params, data, contentType);
            },
            Qt::QueuedConnection);
    });
    return handle(id);
}

void stub::get_and_process_with_callback(
    const QString &uri, FileGotMetadataFunc callback, const QStringHash &params)
{
    // The returned handle is dropped, which does not cancel the request: cancellable has no
    // destructor that aborts.
    get_and_process(
        uri,
        [callback](QByteArray data, Error error) {
            if (!callback)
                return;
            if (error.code() != Error::NoError) {
                callback(File(), error);
                return;
            }
            // All revisions with their chunks: bound like a listing.
            Hftp::xml::GuardedXmlReader reader(data, Hftp::xml::kMaxListingBody);
            callback(File(reader), error);
        },
        params);
}

bool stub::isPending(hftp_worker_id id) const
{
    // Already false while a call's final callback runs, since the entry is taken out first.
    return m_get.contains(id) || m_post.contains(id) || m_stream.contains(id);
}

void stub::release()
{
    // Emptying the tables also silences answers already queued for this stub, which disconnecting
    // alone would still let through.
    m_get.clear();
    m_post.clear();
    m_stream.clear();
    if (m_worker)
        disconnect(m_worker.get(), nullptr, this, nullptr);
}

void stub::finished(Hftp::hftp_worker_id id, QByteArray data, Error err)
{
    if (m_get.contains(id)) {
        // Taken out before it runs, so the callback may start or abort calls freely and a second
        // answer for the id is ignored.
        const GetCallback callback = m_get.take(id);
        if (callback)
            callback(data, err);
    } else if (m_post.contains(id)) {
        const PostCallback callback = m_post.take(id);
        if (callback)
            callback(data, err);
    } else if (m_stream.contains(id)) {
        const StreamCallback callback = m_stream.take(id);
        if (callback)
            callback(data, true, err);
    }
}

void stub::stream(Hftp::hftp_worker_id id, QByteArray data)
{
    const auto it = m_stream.constFind(id);
    if (it == m_stream.constEnd())
        return;
    // A copy, because the callback may abort its own call and so remove the table entry while it
    // is running.
    const StreamCallback callback = *it;
    if (!callback || callback(data, false, Error()))
        return;
    // Removed first, so the worker's own answer to the abort finds no entry and the call with last
    // = true below stays the only one.
    m_stream.remove(id);
    // The caller has had enough: stop the transfer instead of reading the rest for nothing.
    if (m_worker) {
        QMetaObject::invokeMethod(
            m_worker.get(), [w = m_worker.get(), id] { w->abort_get(id); }, Qt::QueuedConnection);
    }
    callback(QByteArray(), true, Error(Error::Cancelled, QString()));
}

void stub::abort(hftp_worker_id id)
{
    void (worker::*slot)(hftp_worker_id) = nullptr;
    // An id sits in one table at most, and remove() returns 0 for an unknown or answered id; slot
    // then stays null and nothing is sent. Streams share abort_get with plain GETs.
    if (m_post.remove(id))
        slot = &worker::abort_post;
    else if (m_get.remove(id) || m_stream.remove(id))
        slot = &worker::abort_get;
    if (slot && m_worker)
        QMetaObject::invokeMethod(
            m_worker.get(), [w = m_worker.get(), slot, id] { (w->*slot)(id); }, Qt::QueuedConnection);
}

} // namespace Hftp
