/*
 * Records each failed backup upload by backup folder and asks over the bus for the file's folder
 * to be scanned again. upload_finished sends failures to add_error and successes to resolve_error,
 * while the m_check timer runs check_errors, which has retry_errors publish a Rescan. The scan's
 * findings come back through handleMessages, which marks records as under way or drops them.
 * m_folders holds the records and m_fileFolders leads from a file id to its folder, so both must
 * change together. Count messages go out separately, gathered by the m_push timer.
 */
#include "errormanager/uploaderrormanager.h"

#include "errormanager/uploaderrormanagermessage.h"
#include "errormanager/uploaderrormanagerworker.h"
#include "exceptionmanagermessage.h"
#include "folders/mountpointmessage.h"
#include "logger.h"
#include "message.h"
#include "scan/scanmanagermessage.h"
#include "textutils.h"
#include "timeutils.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("UEM"));
    return l;
}

// Forces nothing: with this predicate retry_due alone decides which records are scanned again.
bool never(Error::ErrorType)
{
    return false;
}

// Overrides retry_due for every code, capacity errors included. Write-locked files and files
// already under way are still skipped by retry_errors.
bool always(Error::ErrorType)
{
    return true;
}

} // namespace

void UploadErrorManager::registerMetaTypes()
{
    // Qt needs both types registered by name before a queued connection can carry them as signal
    // or slot arguments.
    qRegisterMetaType<UploadErrorManager::UploadError>("UploadErrorManager::UploadError");
    qRegisterMetaType<UploadErrorManager::force_retry_func>("UploadErrorManager::force_retry_func");
}

void UploadErrorManager::retryCapacityErrorsOf(PublishSubscribe *manager)
{
    // The cast gives null for a null pointer or another kind of manager, and the call then does
    // nothing.
    auto *errors = qobject_cast<UploadErrorManager *>(manager);
    if (!errors)
        return;
    const force_retry_func capacity = [](Error::ErrorType code) { return code == Error::CapacityError; };
    // With errors as the context object the call runs on that object's thread, and it is dropped
    // if the object is destroyed first.
    QMetaObject::invokeMethod(
        errors, [errors, capacity] { errors->retry_requested(capacity); }, Qt::QueuedConnection);
}

UploadErrorManager::Timing UploadErrorManager::Timing::fromEnvironment()
{
    Timing t;
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("HARVO_UPLOAD_RETRY_MS", &ok);
    // Unset, non-numeric, zero and negative values keep the defaults. 2000 sets all three times to
    // 2000 ms; 60000 sets only the retry delay, as the quiet time stays at 30000 and the check
    // step at 5000.
    if (ok && ms > 0) {
        t.retryAfterMs = ms;
        t.folderQuietMs = qMin<qint64>(t.folderQuietMs, ms);
        t.checkIntervalMs = qMin(t.checkIntervalMs, ms);
    }
    return t;
}

UploadErrorManager::UploadErrorManager()
    : UploadErrorManager(Timing::fromEnvironment())
{
}

UploadErrorManager::UploadErrorManager(const Timing &timing)
    : AbstractManager(new UploadErrorManagerWorker)
    , m_timing(timing)
{
    registerMetaTypes();
    // These codes make no record, so such files are not scanned again on this manager's request.
    m_ignored << Error::DoesNotExist << Error::Cancelled;
    m_check.setInterval(timing.checkIntervalMs);
    m_push.setInterval(timing.pushIntervalMs);
    connect(&m_check, &QTimer::timeout, this, &UploadErrorManager::check_errors);
    connect(&m_push, &QTimer::timeout, this, &UploadErrorManager::push_errors);
    // Counting from construction holds the first Counts message back for at least PushSpacingMs.
    m_lastPush = now();
}

UploadErrorManager::~UploadErrorManager() = default;

qint64 UploadErrorManager::now() const
{
    return m_timing.clock ? m_timing.clock() : currentTimeMs();
}

int UploadErrorManager::recordCount(int mountpoint) const
{
    // value() gives an empty entry for an unknown folder, so the answer is 0 and m_folders gains
    // nothing.
    return m_folders.value(mountpoint).errors.size();
}

void UploadErrorManager::start()
{
    AbstractManager::start();
    // A second start keeps the existing stub; connecting again would count every failure twice.
    if (m_stub)
        return;
    m_stub = hupl::uploadstub::create();
    m_stub->receive_all = true;
    // A direct connection runs upload_finished inside the emit, on the emitting thread. The hashes
    // have no lock, so the stub has to emit on the manager's thread.
    connect(m_stub.get(), &hupl::uploadstub::finished, this, &UploadErrorManager::upload_finished,
        Qt::DirectConnection);
}

void UploadErrorManager::noteReachability(const Error &err)
{
    // Codes not named below, such as CapacityError, leave the last known state as it is.
    bool reachable = m_reachable;
    if (err.code() == Error::NoError)
        reachable = true;
    else if (err.code() == Error::Timeout || err.code() == Error::HostNotFound
        || err.code() == Error::ConnectionError)
        reachable = false;
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    log().info(reachable ? QStringLiteral("The service answers uploads again")
                         : QStringLiteral("The service cannot be reached: %1").arg(err.message()));
    emit serviceReachable(reachable);
}

// Looks at m_fileFolders alone, so callers must take their ids out of it before they call.
void UploadErrorManager::nothingWaits()
{
    // With no file left to retry nothing says the service is still away.
    if (m_reachable || !m_fileFolders.isEmpty())
        return;
    m_reachable = true;
    emit serviceReachable(true);
}

void UploadErrorManager::upload_finished(const hupl::uploadrequest_ptr &req, const Error &err)
{
    const auto &data = req->data;
    // Sync uploads tell whether the service answers as well as backups do.
    noteReachability(err);
    if (data->tag == hupl::SyncTag)
        return;
    if (err.code() != Error::NoError)
        log().warn(QStringLiteral("Detected upload error: %1 => %2").arg(data->local, err.message()));
    // Without both ids a failure could not be filed, nor its folder named for a rescan.
    if (!data->metadata.contains(QStringLiteral("id")) || !data->metadata.contains(QStringLiteral("parent")))
        return;
    const int id = data->metadata.value(QStringLiteral("id")).toInt();
    const int parent = data->metadata.value(QStringLiteral("parent")).toInt();
    // The tag of a backup upload is its backup folder id, so add_error takes it as the mountpoint.
    if (err.code() == Error::NoError)
        resolve_error(id);
    else
        add_error(id, parent, err, data->local, data->tag);
}

void UploadErrorManager::add_error(int id, int parent, const Error &err, const QString &path, int mountpoint)
{
    if (m_ignored.contains(err.code()))
        return;
    auto folder = m_folders.find(mountpoint);
    // A new entry starts its quiet time now, so check_errors leaves the folder alone for
    // folderQuietMs after its first failure.
    if (folder == m_folders.end())
        folder = m_folders.insert(mountpoint, MountpointErrors { mountpoint, now(), {} });
    m_fileFolders.insert(id, mountpoint);
    const qint64 at = now();
    // Kept per code across all folders: a time-out in one folder also puts off the timed retry of
    // time-outs in the others.
    m_lastDetected.insert(err.code(), at);
    auto record = folder->errors.find(id);
    if (record != folder->errors.end()) {
        // State 1 ends state 2, so retry_errors considers the file again. The stored error stays
        // the first one, and retry_due goes on judging the file by that code.
        record->attempts += 1;
        record->state = 1;
        record->time = at;
        log().trace(QStringLiteral("Upload error redetected attempts:%1 mp:%2 err:%3")
                        .arg(record->attempts)
                        .arg(mountpoint)
                        .arg(record->error.message()));
        emit updatedError(*record);
    } else {
        const UploadError made { err, id, parent, mountpoint, path, 1, 0, at };
        folder->errors.insert(id, made);
        log().trace(QStringLiteral("Upload error detected mp:%1 id:%2 err:%3 path:%4")
                        .arg(mountpoint)
                        .arg(id)
                        .arg(err.message(), path));
        emit addedError(made);
    }
    // Starting a running QTimer restarts its interval, so without this test a steady run of
    // failures would keep putting the check off.
    if (!m_check.isActive())
        m_check.start();
    queue_error_push();
}

// Called for every backup upload that succeeds, so an id without a record is the normal case and
// returns early.
void UploadErrorManager::resolve_error(int id)
{
    const auto owner = m_fileFolders.constFind(id);
    if (owner == m_fileFolders.constEnd())
        return;
    auto folder = m_folders.find(*owner);
    if (folder != m_folders.end() && folder->errors.contains(id)) {
        // The record is taken out before the signal goes out. Its folder entry stays even when
        // empty, so push_errors still reports the folder, with a count of 0.
        const UploadError gone = folder->errors.take(id);
        log().trace(QStringLiteral("Upload error resolved: (%2) %1").arg(gone.path).arg(gone.attempts));
        emit clearedError(id);
        queue_error_push();
    }
    // owner points into this hash and must not be used after the removal. nothingWaits follows
    // because it tests whether the hash is empty.
    m_fileFolders.remove(id);
    nothingWaits();
}

void UploadErrorManager::attempting_error(int id)
{
    const auto owner = m_fileFolders.constFind(id);
    if (owner == m_fileFolders.constEnd())
        return;
    auto folder = m_folders.find(*owner);
    if (folder == m_folders.end()) {
        log().warn(
            QStringLiteral("Missing mountpoint for error trace. file:%1 mountpoint:%2").arg(id).arg(*owner));
        return;
    }
    auto record = folder->errors.find(id);
    if (record == folder->errors.end())
        return;
    // State 2 keeps retry_errors from asking for this file again until add_error sets it to 1 or
    // the record goes.
    record->state = 2;
    log().trace(QStringLiteral("Upload error attempting now: (%2 - %3==%4) %1")
                    .arg(record->path)
                    .arg(record->attempts)
                    .arg(record->id)
                    .arg(id));
    emit updatedError(*record);
}

bool UploadErrorManager::retry_due(Error::ErrorType code, qint64 nowMs) const
{
    // Waiting does not free space, so these files come back only through a predicate that accepts
    // their code.
    if (code == Error::CapacityError)
        return false;
    const auto seen = m_lastDetected.constFind(code);
    // With the default 600000 ms, a code last seen at 1000000 is due from 1600001 on. A code never
    // recorded is due at once.
    if (seen != m_lastDetected.constEnd())
        return nowMs > *seen + m_timing.retryAfterMs;
    return true;
}

void UploadErrorManager::retry_errors(int mountpoint, const force_retry_func &func)
{
    auto folder = m_folders.find(mountpoint);
    if (folder == m_folders.end())
        return;
    QHash<int, QSet<int>> rescan;
    // A set, so three failed files in one folder ask for a single scan of it.
    QSet<int> &parents = rescan[mountpoint];
    const qint64 at = now();
    for (UploadError &record : folder->errors) {
        // While the current lock forbids writing, files refused by a write lock would fail again,
        // so even a forced retry passes over them.
        if (record.error.isWriteLock() && m_lockError.isWriteLock())
            continue;
        // The predicate can only add files: when it is empty or answers false, the time rule still
        // applies.
        if (!(func && func(record.error.code())) && !retry_due(record.error.code(), at))
            continue;
        if (record.state == 2) {
            log().trace(QStringLiteral("File %1 is already resolving").arg(record.path));
            continue;
        }
        parents.insert(record.parent);
        record.time = at;
    }
    if (parents.isEmpty())
        return;
    // Restarts the quiet time, so check_errors does not ask for the same folder again at its next
    // step. A call that found nothing to scan returned above and leaves it unchanged.
    folder->since = at;
    auto *content = new UploadErrorManagerMessage(UploadErrorManagerMessage::Rescan);
    content->rescan = rescan;
    delete publish(new Message(Message::UploadError, content));
}

void UploadErrorManager::check_errors()
{
    const qint64 at = now();
    // One due code is enough to look at the folders; retry_errors then tests each record by its
    // own code.
    bool anyDue = false;
    for (auto it = m_lastDetected.constBegin(); it != m_lastDetected.constEnd() && !anyDue; ++it)
        anyDue = retry_due(Error::ErrorType(it.key()), at);
    if (!anyDue)
        return;
    // The ids are copied, so no iterator into m_folders is held while retry_errors publishes.
    const QList<int> ids = m_folders.keys();
    for (const int id : ids) {
        const MountpointErrors &folder = m_folders[id];
        // A folder whose quiet time began at 100000 is looked at from 130001 on with the default
        // 30000 ms.
        if (!folder.errors.isEmpty() && at - folder.since > m_timing.folderQuietMs)
            retry_errors(id, never);
    }
    queue_error_push();
}

// Changes that come while the timer runs share one message. The running timer is not restarted, so
// they cannot delay it.
void UploadErrorManager::queue_error_push()
{
    if (!m_push.isActive())
        m_push.start();
}

void UploadErrorManager::push_errors()
{
    const qint64 at = now();
    // Returning leaves m_push running, so the next tick tries again. After a push at 10000 and a
    // timer start at 10100, the tick at 10600 is too early and the one at 11100 sends.
    if (at - m_lastPush < PushSpacingMs)
        return;
    auto *content = new UploadErrorManagerMessage(UploadErrorManagerMessage::Counts);
    for (auto it = m_folders.constBegin(); it != m_folders.constEnd(); ++it)
        content->counts.insert(it.key(), it->errors.size());
    delete publish(new Message(Message::UploadError, content));
    m_push.stop();
    m_lastPush = at;
}

void UploadErrorManager::retryRequested(int mountpoint)
{
    log().trace(QStringLiteral("Retry requested of errors for mountpoint: %1").arg(mountpoint));
    // -1 stands for all folders. Either way the waiting and quiet times are passed over.
    if (mountpoint == -1) {
        retry_requested(always);
    } else if (m_folders.contains(mountpoint)) {
        retry_errors(mountpoint, always);
    } else {
        log().warn(QStringLiteral("Invalid retryRequested %1").arg(mountpoint));
    }
}

void UploadErrorManager::retry_requested(force_retry_func func)
{
    const QList<int> ids = m_folders.keys();
    for (const int id : ids)
        retry_errors(id, func);
}

// Drops the folder's records as a whole, then clears each of its file ids so that listeners forget
// them too.
void UploadErrorManager::folderStopped(int mountpoint)
{
    if (m_folders.contains(mountpoint)) {
        log().trace(QStringLiteral("deleting mountpoint from error keeping %1").arg(mountpoint));
        m_folders.remove(mountpoint);
    }
    for (auto it = m_fileFolders.begin(); it != m_fileFolders.end();) {
        if (it.value() == mountpoint) {
            const int id = it.key();
            // erase() returns the next position, so the id has to be read before it.
            it = m_fileFolders.erase(it);
            emit clearedError(id);
        } else {
            ++it;
        }
    }
    nothingWaits();
}

void UploadErrorManager::folderRemoved(int mountpoint, const QString &path)
{
    const auto folder = m_folders.constFind(mountpoint);
    if (folder == m_folders.constEnd())
        return;
    // By folder, never by text: removing C:/a/b leaves C:/a/bc alone.
    QList<int> inside;
    for (const UploadError &record : folder->errors) {
        if (isSubPath(path, record.path))
            inside.append(record.id);
    }
    // resolve_error takes records out of the hash searched above, so the ids are gathered first
    // and resolved afterwards.
    for (const int id : qAsConst(inside))
        resolve_error(id);
}

void UploadErrorManager::handleMessages()
{
    while (Message *message = takeMessage()) {
        switch (message->type) {
        case Message::MountpointMessage: {
            const auto *m = dynamic_cast<const MountpointMessage *>(message->content);
            if (m && m->command == MountpointMessage::Stop)
                folderStopped(m->id >= 0 ? m->id : m->mountpoint().id);
            break;
        }
        case Message::ScanManager: {
            const auto *m = dynamic_cast<const ScanManagerMessage *>(message->content);
            if (!m)
                break;
            if (m->kind == ScanManagerMessage::Found && m->findings) {
                for (const auto &finding : qAsConst(*m->findings)) {
                    if (!finding)
                        continue;
                    // A folder has no record of its own: adding or updating one is ignored, and
                    // removing one resolves the records of the files below it.
                    const bool folder = finding->type == 2;
                    if ((finding->action == ScanManagerMessage::Added
                            || finding->action == ScanManagerMessage::Updated)
                        && !folder)
                        attempting_error(finding->id);
                    else if (finding->action == ScanManagerMessage::Removed && !folder)
                        resolve_error(finding->id);
                    else if (finding->action == ScanManagerMessage::Removed)
                        folderRemoved(finding->mountpoint, finding->path);
                }
            } else if (m->kind == ScanManagerMessage::IgnoredRequest) {
                // Only logged: the records keep their state, so a later check can ask again.
                log().trace(
                    QStringLiteral("ScanManager ignored scanning request for mountpoint %1, folder %2")
                        .arg(m->mountpoint)
                        .arg(m->folderId));
            }
            break;
        }
        case Message::ExceptionManager: {
            const auto *m = dynamic_cast<const ExceptionManagerMessage *>(message->content);
            if (!m || (m->command != 3 && m->command != 4))
                break;
            // Stored before the retry, because retry_errors reads m_lockError to decide whether
            // write-locked files stay back.
            m_lockError = m->error;
            if (m_lockError.code() == Error::NoError) {
                log().trace(QStringLiteral("Pushing retry of all errors"));
                // Skips the folder quiet time but not retry_due, so recently seen codes still wait
                // and capacity errors stay where they are.
                retry_requested(never);
            }
            break;
        }
        default:
            break;
        }
    }
}
