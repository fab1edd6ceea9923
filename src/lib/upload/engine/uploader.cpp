/*
 * Drives upload requests from acceptance to a single end report. loop() is the pump: it moves
 * requests between the stage queues as slots allow, and runs from the timer, from new requests and
 * from each checksum or transfer that ends. Checksum and transfer results come back through
 * callbacks that free the slot first, then pass the request on to the next stage, to the error
 * handlers or to finish(). The checksum found on the way also keys m_running and m_blocked, so
 * equal content is not sent twice at the same time. initialize() must run before anything leaves
 * the waiting queue.
 */
#include "engine/uploader.h"

#include "checksummer.h"
#include "errors/delayerrorhandler.h"
#include "filesystem.h"
#include "filetimes.h"
#include "logger.h"
#include "observe/uploadobserver.h"
#include "ratecontroller.h"
#include "threadcheck.h"
#include "tlsconfig.h"
#include "tokensource.h"
#include "transfer/uploadinstance.h"

#include <QFileInfo>
#include <QTimerEvent>

namespace hupl {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("UR"));
    return l;
}

// Content whose checksum equals emptyMd5() is exempt from the one-transfer-per-content rule:
// start_upload() neither enters it in m_running nor parks it in m_blocked.
bool blocksContent(const QString &md5)
{
    return md5 != QLatin1String(emptyMd5());
}

} // namespace

uploader::uploader(QString allocateUrl, std::shared_ptr<uploadobserver> observer)
    : uploader(std::move(allocateUrl), std::move(observer), Options())
{
}

uploader::uploader(QString allocateUrl, std::shared_ptr<uploadobserver> observer, Options options)
    : m_observer(std::move(observer))
    , m_allocateUrl(std::move(allocateUrl))
    , m_options(std::move(options))
{
    // Waiting and ready keep the default limit of -1, which hasRoom() takes as unlimited. The
    // upload limit of 2 holds until initialize() reads the rate controller.
    m_checksumming.limit = 1;
    m_uploading.limit = 2;
}

uploader::~uploader()
{
    // teardown() has already deleted the checksummer and left null here; the delete matters when
    // the engine goes without a teardown.
    delete m_checksummer;
}

// Until this has run, loop() returns at once and started requests stay in the waiting queue. A
// second call does nothing, so the timer and the retry handler are not set up twice.
void uploader::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    // Without the program's certificates every chain check of the transfers fails.
    TLSConfig::ensure_loaded();
    m_store = std::shared_ptr<Hftp::TokenSource>(Hftp::make_token_source().release());
    m_loopTimer.start(m_options.loopIntervalMs, Qt::CoarseTimer, this);
    m_checksummer = new Hftp::Checksummer();
    connect(m_checksummer, &Hftp::Checksummer::progress, this, &uploader::checksum_progress);
    RateController *rates = RateController::instance();
    if (!rates)
        rates = RateController::create(2, 0);
    // At least one slot must remain: with a limit of 0 hasRoom() is never true and nothing would
    // be sent, and a negative limit would mean no limit at all.
    m_uploading.limit = qMax(1, rates->maxUploads());
    // A raised limit is used from the next loop() pass on. A lowered one stops no running
    // transfer; new ones start only once enough have ended.
    connect(rates, &RateController::maxUploadsChanged, this,
        [this](int uploads) { m_uploading.limit = qMax(1, uploads); });
    register_error_handler(std::make_shared<delay_error_handler>(m_options.clock));
}

void uploader::teardown()
{
    m_loopTimer.stop();
    // Works on a copy with the member already emptied, because an abort can lead to
    // upload_finished(), which removes from m_instances and would disturb the iteration.
    const auto instances = m_instances;
    m_instances.clear();
    for (const auto &instance : instances)
        instance->abort();
    delete m_checksummer;
    m_checksummer = nullptr;
    // A loop() call still queued from the aborts above now returns at once instead of starting new
    // work.
    m_initialized = false;
    m_observer->flush();
    // The engine is freed on another thread once this one has ended.
    threadcheck::handOver(this);
}

// The periodic pass picks up what no other event announces: retries whose delay has run out, a
// changed upload limit or a new blocking error.
void uploader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_loopTimer.timerId())
        loop();
}

// Order of registration is order of precedence, since handle_error() stops at the first handler
// that claims a request.
void uploader::register_error_handler(std::shared_ptr<error_handler> handler)
{
    if (!handler)
        return;
    log().trace(QStringLiteral("registered [%1]").arg(handler->name()));
    m_handlers.append(std::move(handler));
}

void uploader::update_config(config cfg)
{
    m_deviceName = cfg.device_name;
    m_userAgent = cfg.user_agent;
}

// NoError clears the block, another code sets or replaces it, and the code already set is ignored,
// so the first message stays. The call itself ends no request: the next loop() pass fails those
// waiting or ready, while running checksums and transfers go on.
void uploader::set_blocking_error(Error err)
{
    if (err.code() != Error::NoError) {
        if (err.code() == m_blockingError.code())
            return;
        m_blockingError = err;
        log().trace(QStringLiteral("Added blocking error: %1").arg(err.message()));
        return;
    }
    log().trace(QStringLiteral("Cleared blocking error: %1").arg(m_blockingError.message()));
    m_blockingError = Error();
}

// Must come before any path to finish(), which takes back the open count and the tag's share added
// here.
void uploader::accept(const uploadrequest_ptr &req)
{
    const auto &data = req->data;
    m_observer->tag_added(data->tag, 1, data->bytes);
    // The 100th open request still gets its row here; the 101st gets one in start_checksum(). This
    // keeps a large batch from filling the observer with rows at once.
    if (++m_openCount <= ObservedAtAcceptance)
        m_observer->add(data->local, Accepted, data->bytes);
}

void uploader::start(std::shared_ptr<uploadrequest> req)
{
    if (!req)
        return;
    accept(req);
    if (existsInAnyNormalForm(req->data->local)) {
        m_waiting.queue.append(req);
        loop();
    } else {
        // A missing file takes the error path rather than ending directly, so a handler may claim
        // it for a retry.
        handle_error(req, Error(Error::DoesNotExist, QString()));
    }
}

// Skips the checksum and does not enter m_uploading, so it goes out even when all upload slots are
// taken. If the same content is already in flight, the request is parked in m_blocked and later
// continues through the ready queue.
void uploader::post(std::shared_ptr<uploadrequest> req)
{
    if (!req)
        return;
    accept(req);
    start_upload(req);
}

// Several calls before the event loop runs again result in one pass; loop() resets the flag on
// entry.
void uploader::queueLoop()
{
    if (m_loopQueued)
        return;
    m_loopQueued = true;
    QMetaObject::invokeMethod(this, &uploader::loop, Qt::QueuedConnection);
}

void uploader::loop()
{
    m_loopQueued = false;
    if (!m_initialized)
        return;
    if (m_blockingError.code() != Error::NoError) {
        // Both queues are emptied before the first finish(), because that emits a signal whose
        // receiver may call start() and so enter loop() again.
        QList<uploadrequest_ptr> cleared = m_waiting.queue + m_ready.queue;
        m_waiting.queue.clear();
        m_ready.queue.clear();
        for (const auto &req : qAsConst(cleared)) {
            log().trace(QStringLiteral("Clearing blocked request: %1 => %2")
                            .arg(m_blockingError.message(), req->data->local));
            finish(req, m_blockingError);
        }
    }
    for (const auto &handler : qAsConst(m_handlers)) {
        const QList<handled_error_ptr> due = handler->take_due();
        for (const auto &record : due) {
            if (record->ok) {
                log().info(QStringLiteral("Handler [%1] completed ok for => %2")
                               .arg(handler->name(), record->request->data->local));
                // Goes back to waiting, not to ready: the file may have changed during the delay
                // and needs a new checksum.
                m_waiting.queue.append(record->request);
            } else {
                handle_error(record->request, record->error);
            }
        }
    }
    // Limits how far checksums run ahead of the transfers. With 97 ready and 2 uploading the sum
    // is 99 and one more starts; with 98 ready it is 100 and none does.
    if (m_ready.queue.size() + m_uploading.queue.size() + m_checksumming.queue.size() < ChecksumLead) {
        while (m_checksumming.hasRoom() && !m_waiting.queue.isEmpty()) {
            const uploadrequest_ptr req = m_waiting.queue.takeFirst();
            // Appended first: a checksum that ends at once must find its slot.
            m_checksumming.queue.append(req);
            start_checksum(req);
        }
    }
    while (m_uploading.hasRoom() && !m_ready.queue.isEmpty()) {
        const uploadrequest_ptr req = m_ready.queue.takeFirst();
        if (log().isEnabled(hlog::Level::Trace))
            log().trace(QStringLiteral("Uploading %1 => %2 [%3]")
                            .arg(req->id)
                            .arg(req->data->local)
                            .arg(req->data->bytes));
        // A parked request takes no slot, so the loop goes on to the next one. With two free slots
        // and A, a copy of A, and B ready, A and B are sent and the copy waits in m_blocked.
        if (start_upload(req))
            m_uploading.queue.append(req);
        else
            log().trace(QStringLiteral("Did not start upload of [%1] => %2 due to checksum block")
                            .arg(req->data->md5, req->data->local));
    }
}

bool uploader::start_checksum(const uploadrequest_ptr &req)
{
    const auto &data = req->data;
    if (log().isEnabled(hlog::Level::Trace))
        log().trace(QStringLiteral("Checksumming %2 %1").arg(data->local).arg(req.use_count()));
    // Kept to detect a file that changed between acceptance and now.
    const qint64 before = data->bytes;
    const qint64 modified = data->modified;
    if (req->source.isEmpty()) {
        const QFileInfo info(data->local);
        if (!data->unchanged(info))
            data->refresh(info);
    } else if (!describe_copy(req)) {
        // No checksum job exists for this request, so checksum_finished() will not free the slot;
        // it has to be done here.
        removeById(m_checksumming.queue, req->id, nullptr);
        handle_error(
            req, Error(Error::Incomplete, QStringLiteral("The shadow copy does not match the file")));
        return false;
    }
    if (data->bytes != before || data->modified != modified) {
        // Adjusts the tag's total without counting another file. Accepted at 1000 bytes and now
        // 1500, the tag gains 500, so the 1500 that finish() reports later match what was added. A
        // file that shrank gives a negative difference.
        m_observer->tag_added(data->tag, 0, data->bytes - before);
        log().debug(QStringLiteral("Updating fileinfo: %1 => %2").arg(before).arg(data->bytes));
    }
    m_observer->add(data->local, Checksumming, data->bytes);
    // The weak pointer lets a late result be dropped once the engine is gone, while the captured
    // request stays alive until the callback is released. shared_from_this() requires the engine
    // to be owned by a shared_ptr.
    std::weak_ptr<uploader> self = shared_from_this();
    const QString source = req->source_path();
    const int job = m_checksummer->request(source, [self, req](Hftp::ChecksumResult result) {
        if (auto engine = self.lock())
            engine->checksum_finished(req, result);
    });
    // Two steps of look-up: cancelling goes from request id to job to path, progress from job to
    // path.
    m_checksumJobs.append({ req->id, job });
    m_jobPaths.append({ job, source });
    return true;
}

// Returns whether the copy can be sent. With the live file unchanged the sizes must agree, so a
// 600 byte copy of a 1000 byte file is refused; with the live file changed it is enough that the
// copy exists, and the record takes over its size and time.
bool uploader::describe_copy(const uploadrequest_ptr &req)
{
    // The record must describe the bytes that are sent. A live file that
    // still has its recorded state shows that the copy holds that state
    // (the copy's own time may be when it was made); once the live file has
    // moved on, only the copy knows what it holds, and a time other than the
    // live file's lets the next scan send the newer content.
    const auto &data = req->data;
    const QFileInfo copy(req->source);
    req->source_modified = uploaddata::fileTime(platform::modificationTime(req->source));
    const bool liveUnchanged = data->unchanged(QFileInfo(data->local));
    if (liveUnchanged)
        return copy.size() == data->bytes;
    data->bytes = copy.exists() ? copy.size() : 0;
    data->modified = req->source_modified;
    return copy.exists();
}

void uploader::checksum_progress(int job, qlonglong progress, qlonglong total)
{
    Q_UNUSED(total)
    for (const auto &entry : qAsConst(m_jobPaths)) {
        if (entry.first != job)
            continue;
        // The checksummer reports by job, the observer by local path, so the request is found
        // through the source path, which differs from the local path for a shadow copy.
        for (const auto &req : qAsConst(m_checksumming.queue)) {
            if (req->source_path() == entry.second)
                m_observer->update(req->data->local, Checksumming, progress, req->data->bytes);
        }
        return;
    }
}

void uploader::checksum_finished(const uploadrequest_ptr &req, const Hftp::ChecksumResult &result)
{
    // The slot is freed by the request, whatever became of its job: a lost
    // slot would stop every upload of the process.
    uploadrequest_ptr slot;
    removeById(m_checksumming.queue, req->id, &slot);
    int jobIndex = -1;
    for (int i = 0; i < m_jobPaths.size(); ++i) {
        if (m_jobPaths.at(i).first == result.id)
            jobIndex = i;
    }
    for (int i = 0; i < m_checksumJobs.size(); ++i) {
        if (m_checksumJobs.at(i).first == req->id) {
            m_checksumJobs.removeAt(i);
            break;
        }
    }
    // An abort outranks the result: even a checksum that ended well is reported as Cancelled, and
    // taking the id out of the set ends the mark.
    if (m_cancelledChecksums.remove(req->id)) {
        if (jobIndex >= 0)
            m_jobPaths.removeAt(jobIndex);
        handle_error(req, Error(Error::Cancelled, QString()));
        queueLoop();
        return;
    }
    if (jobIndex < 0) {
        log().warn(QStringLiteral("Invalid checksum return [%1]").arg(result.id));
        handle_error(req, Error(Error::NotAvailiable, QString()));
        return;
    }
    m_jobPaths.removeAt(jobIndex);
    if (result.error.code() != Error::NoError) {
        log().trace(QStringLiteral("Checksummed %1 => %2").arg(req->data->local, result.error.message()));
        handle_error(req, result.error);
        queueLoop();
        return;
    }
    if (log().isEnabled(hlog::Level::Trace))
        log().trace(QStringLiteral("Checksummmed %1 => %2").arg(req->data->local, result.checksum));
    req->data->md5 = result.checksum;
    m_observer->update(req->data->local, Checksummed, 0, req->data->bytes);
    m_ready.queue.append(req);
    // Called directly, so the free checksum slot and the ready request are used without waiting
    // for the timer.
    loop();
}

// Returns false only when the request was parked behind a transfer of the same content; m_blocked
// then holds it until upload_finished() releases it.
bool uploader::start_upload(const uploadrequest_ptr &req)
{
    const auto &data = req->data;
    if (m_blockingError.code() != Error::NoError) {
        log().trace(QStringLiteral("blocking error: %1 for %2").arg(m_blockingError.message(), data->local));
        // Queued so that the caller returns before the end is reported. The error is copied,
        // because the block may be cleared by the time the call runs.
        QMetaObject::invokeMethod(
            this, [this, req, error = m_blockingError] { finish(req, error); }, Qt::QueuedConnection);
        return true;
    }
    if (blocksContent(data->md5)) {
        if (m_running.contains(data->md5)) {
            m_blocked[data->md5].append(req);
            m_observer->update(data->local, Waiting, 0, data->bytes);
            log().trace(QStringLiteral("Checksum block for %1 => %2").arg(data->md5, data->local));
            return false;
        }
        m_running.insert(data->md5, req);
    }
    auto decorate = [this](QNetworkRequest &request) {
        // Base64 keeps a device name with characters outside ASCII intact in the header.
        request.setRawHeader("X-Hfs-DeviceName-Base64", m_deviceName.toUtf8().toBase64());
        request.setRawHeader("User-Agent", m_userAgent.toLatin1());
    };
    // Released from the event loop: the completion runs inside the instance.
    std::shared_ptr<uploadinstance> instance(
        new uploadinstance(req, m_observer, m_store, m_allocateUrl, decorate),
        [](uploadinstance *p) { p->deleteLater(); });
    // Entered before start(), so that a completion arriving during that call finds the entry to
    // remove.
    m_instances.insert(req->id, instance);
    std::weak_ptr<uploader> self = shared_from_this();
    instance->start([self](uploadrequest_ptr done, Error error) {
        if (auto engine = self.lock())
            engine->upload_finished(done, error);
    });
    return true;
}

void uploader::upload_finished(const uploadrequest_ptr &req, const Error &error)
{
    const QString md5 = req->data->md5;
    // Compares the request itself, not just the key: one that never held the entry, such as empty
    // content, must not release those waiting behind another transfer.
    if (m_running.value(md5) == req) {
        m_running.remove(md5);
        const QList<uploadrequest_ptr> waiting = m_blocked.take(md5);
        // All of them become ready, but only one goes out at a time: of two released copies the
        // first is sent and the second is parked again behind it.
        for (const auto &next : waiting) {
            log().trace(QStringLiteral("Adding back ready checksums: %1").arg(next->data->local));
            m_ready.queue.append(next);
        }
    }
    for (int i = 0; i < m_uploading.queue.size(); ++i) {
        if (m_uploading.queue.at(i)->data->local == req->data->local) {
            m_uploading.queue.removeAt(i);
            break;
        }
    }
    // Content that changed under the checksum is checksummed and sent again.
    if (error.code() == Error::DataChanged)
        handle_error(req, error);
    else
        finish(req, error);
    // Queued rather than called, because a request sent again keeps its id: its old instance has
    // to leave m_instances before a new one can be entered under that id.
    queueLoop();
    m_instances.remove(req->id);
}

// Asks the handlers in order; the one that claims the request holds it until loop() gets it back
// from take_due(). With no claim the failure is final. Cancellations take this way too and count
// as an attempt.
void uploader::handle_error(const uploadrequest_ptr &req, const Error &error)
{
    req->attempts += 1;
    if (error.code() != Error::Cancelled)
        log().warn(QStringLiteral("[checking error] [%1] => [%2]").arg(error.message(), req->data->local));
    for (const auto &handler : qAsConst(m_handlers)) {
        const QPair<bool, Action> claim = handler->handle(req, error);
        if (!claim.first)
            continue;
        m_observer->update(req->data->local, claim.second, 0, req->data->bytes);
        log().trace(QStringLiteral("Handler [%1] claimed [%2] => [%3]")
                        .arg(handler->name(), req->data->local, error.message()));
        return;
    }
    finish(req, error);
}

// Reports the end of a request but does not touch the stage queues: one still queued there would
// be processed after its end was announced.
void uploader::finish(std::shared_ptr<uploadrequest> req, Error err)
{
    const auto &data = req->data;
    if (err.code() != Error::NoError)
        m_observer->tag_removed(data->tag, 1, data->bytes);
    else
        m_observer->tag_completed(data->tag, 1, data->bytes);
    m_observer->remove(data->local);
    if (err.code() != Error::NoError && err.code() != Error::Cancelled)
        log().warn(QStringLiteral("Failed to upload: %1 => %2").arg(data->local, err.message()));
    req->error = err;
    m_openCount -= 1;
    // The rows' reports reach their receivers before the report of the end, as they were made.
    m_observer->flush();
    emit finished(req, err);
}

// Removes the first match only and returns false when the id is not in the queue. Pass null for
// removed when the request itself is not needed.
bool uploader::removeById(QList<uploadrequest_ptr> &queue, upload_id_t id, uploadrequest_ptr *removed)
{
    for (int i = 0; i < queue.size(); ++i) {
        if (queue.at(i)->id == id) {
            if (removed)
                *removed = queue.takeAt(i);
            else
                queue.removeAt(i);
            return true;
        }
    }
    return false;
}

// Only marks and stops; the request keeps its slot until checksum_finished() sees the mark and
// reports Cancelled.
void uploader::cancelChecksum(upload_id_t id)
{
    for (const auto &job : qAsConst(m_checksumJobs)) {
        if (job.first != id)
            continue;
        for (const auto &entry : qAsConst(m_jobPaths)) {
            if (entry.first == job.second) {
                m_cancelledChecksums.insert(id);
                // A job the checksummer no longer holds has ended: nothing to stop.
                (void)m_checksummer->cancel(entry.second);
                return;
            }
        }
    }
}

// Looks where the request can be, running work first. A checksum or transfer ends later through
// its own callback, while a request in a queue is finished here. An unknown id has no effect.
void uploader::abort(upload_id_t id)
{
    for (const auto &job : qAsConst(m_checksumJobs)) {
        if (job.first == id) {
            cancelChecksum(id);
            return;
        }
    }
    const auto instance = m_instances.value(id);
    if (instance) {
        instance->abort();
        return;
    }
    for (const auto &handler : qAsConst(m_handlers)) {
        if (handler->drop(id)) {
            log().warn(QStringLiteral("[%2] cleared [%1]").arg(id).arg(handler->name()));
            return;
        }
    }
    // Collected first and finished after the search, since a receiver of finished() may change the
    // queues being walked.
    QList<uploadrequest_ptr> removed;
    uploadrequest_ptr req;
    if (removeById(m_waiting.queue, id, &req))
        removed.append(req);
    if (removeById(m_ready.queue, id, &req))
        removed.append(req);
    for (auto it = m_blocked.begin(); it != m_blocked.end();) {
        while (removeById(it.value(), id, &req))
            removed.append(req);
        it = it.value().isEmpty() ? m_blocked.erase(it) : std::next(it);
    }
    for (const auto &r : qAsConst(removed))
        finish(r, Error(Error::Cancelled, QString()));
}

void uploader::abort(std::vector<upload_id_t> ids)
{
    for (const upload_id_t id : ids)
        abort(id);
}

void uploader::aborttag(tag_t t)
{
    int count = 0;
    QList<uploadrequest_ptr> cancelled;
    for (auto it = m_blocked.begin(); it != m_blocked.end();) {
        // Walking backwards keeps the indexes valid after a removal, and prepending restores
        // arrival order: a, b, c are taken as c, b, a and end up as a, b, c.
        for (int i = it.value().size() - 1; i >= 0; --i) {
            if (it.value().at(i)->data->tag == t)
                cancelled.prepend(it.value().takeAt(i));
        }
        it = it.value().isEmpty() ? m_blocked.erase(it) : std::next(it);
    }
    count += cancelled.size();
    for (const auto &handler : qAsConst(m_handlers)) {
        const int n = handler->drop_tag(t);
        if (n > 0)
            log().warn(QStringLiteral("[%1] cleared [%3] for tag_t [%2]").arg(handler->name()).arg(t).arg(n));
    }
    for (Stage *stage : { &m_waiting, &m_ready }) {
        for (int i = 0; i < stage->queue.size();) {
            if (stage->queue.at(i)->data->tag == t) {
                cancelled.append(stage->queue.takeAt(i));
                ++count;
            } else {
                ++i;
            }
        }
    }
    for (const auto &r : qAsConst(cancelled))
        finish(r, Error(Error::Cancelled, QString()));
    // Iterates over a copy, as a cancelled checksum may leave the queue meanwhile.
    for (const auto &req : QList<uploadrequest_ptr>(m_checksumming.queue)) {
        if (req->data->tag == t) {
            ++count;
            cancelChecksum(req->id);
        }
    }
    // Transfers come last: by now the tag's parked requests are gone, so the end of a transfer
    // cannot put them back into the ready queue.
    const auto instances = m_instances;
    for (const auto &instance : instances) {
        if (instance->request()->data->tag == t) {
            ++count;
            instance->abort();
        }
    }
    if (count > 0)
        log().warn(QStringLiteral("Aborted %1 by tag").arg(count));
}

} // namespace hupl
