/*
 * Has locked files copied one at a time into private folders by a requester living in its own
 * thread. addRequest may be called from other threads: it queues the request under m_mutex and
 * posts processRequests to the client's thread, which picks a request and lets start choose a
 * folder and hand it over. The requester's finished signal leads to finishRequest, which either
 * emits requestCompleted or queues the request again for a later attempt. The mutex guards the
 * queue, the active list and the path index, and is released before signals are emitted.
 */
#include "client.h"

#include "diskspace.h"
#include "logger.h"
#include "sizeutils.h"
#include "vss/copyfolder.h"
#include "vss/requester.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace HVss {

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("VssClient"));
}

// A folder for copies that no other user can have made or can enter.
bool privateFolder(const QString &path)
{
    // Makes the folder if it is missing; one that already exists passes only if it is a real
    // folder, owned by this user, with no permission bits for group or others.
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

} // namespace

Client::Client(QObject *parent)
    : QObject(parent)
    , m_requester(new Requester)
{
    qRegisterMetaType<std::shared_ptr<HVss::CopyRequest>>("std::shared_ptr<HVss::CopyRequest>");
    Error::registerMetaType();
    // The order is the order of preference in chooseFolder. The user id in the first name keeps
    // users apart in a shared temporary folder.
    m_roots = QStringList {
        QDir::tempPath() + QStringLiteral("/harvo-vss-%1").arg(::geteuid()),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/vss"),
    };
    // Copies from an earlier run: no upload reads them any more.
    for (const QString &root : qAsConst(m_roots)) {
        // Existence is tested first because privateFolder would create the folder; one that is not
        // private is left untouched.
        if (!QFileInfo::exists(root) || !privateFolder(root))
            continue;
        // The pattern must match the folder template in chooseFolder, or leftovers would stay on
        // disk.
        const QStringList leftovers
            = QDir(root).entryList({ QStringLiteral("req-*") }, QDir::Dirs | QDir::NoSymLinks);
        for (const QString &folder : leftovers)
            QDir(root + QLatin1Char('/') + folder).removeRecursively();
    }
    m_thread.setObjectName(QStringLiteral("VssRequester"));
    m_thread.start(QThread::InheritPriority);
    // Only an object without a parent can be moved to another thread, so the requester has none
    // and the destructor deletes it.
    m_requester->moveToThread(&m_thread);
    connect(m_requester, &Requester::finished, this, &Client::finished);
}

Client::~Client()
{
    // stop returns only when the thread has ended, so the requester is not running any more when
    // it is deleted.
    stop();
    delete m_requester;
}

void Client::stop()
{
    // quit takes effect only once the requester's thread is back in its event loop, hence abort
    // comes before it and wait after it.
    m_requester->abort();
    m_thread.quit();
    m_thread.wait();
}

// A path is accepted once until its request has finally succeeded or failed, including the time it
// waits for a retry. On an error id is left unchanged.
Error Client::addRequest(const QFileInfo &file, int *id)
{
    const QString path = file.absoluteFilePath();
    {
        QMutexLocker lock(&m_mutex);
        if (m_byPath.contains(path))
            return Error(Error::AlreadyExists, QString());
        // "?" separates the fields of a request: such a path would name
        // other files.
        if (path.contains(QLatin1Char('?')))
            return Error(
                Error::InvalidRequest, QStringLiteral("No shadow copy of a path with \"?\": %1").arg(path));
        log().trace(QStringLiteral("Added request %1").arg(path));
        auto req = std::make_shared<CopyRequest>();
        req->id = ++m_nextId;
        req->path = path;
        req->size = file.size();
        m_queue.push_back(req);
        m_byPath.insert(path, req);
        if (id)
            *id = req->id;
    }
    // The lists are worked on in the client's own thread.
    QMetaObject::invokeMethod(this, &Client::processRequests, Qt::QueuedConnection);
    return Error();
}

// Starts at most one request and does nothing while one is active; finishRequest calls it again,
// so the queue drains by itself.
void Client::processRequests()
{
    std::shared_ptr<CopyRequest> next;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_active.empty() || m_queue.empty())
            return;
        // Newest first: with A, B and C waiting, C is taken next.
        next = m_queue.back();
        m_queue.pop_back();
        m_active.push_back(next);
    }
    start(next);
}

QString Client::chooseFolder(qint64 size) const
{
    // Free space must exceed this sum, so a copy leaves more than spareSpace on the volume.
    const qint64 needed = size + spareSpace;
    for (const QString &root : m_roots) {
        // privateFolder makes only the last folder, so the parents are made here.
        QDir().mkpath(QFileInfo(root).path());
        if (!privateFolder(root) || platform::freeBytes(root) <= needed)
            continue;
        // A folder per request: two locked files of one name never meet.
        QTemporaryDir folder(root + QStringLiteral("/req-XXXXXX"));
        if (!folder.isValid())
            continue;
        // Otherwise the folder would be deleted again as soon as this function returns.
        folder.setAutoRemove(false);
        return folder.path();
    }
    return QString();
}

void Client::start(const std::shared_ptr<CopyRequest> &req)
{
    log().trace(QStringLiteral("Getting volume with enough free space for : %1").arg(req->path));
    // The copy must match the file as it is now, not as it was when an
    // earlier attempt began.
    const QFileInfo file(req->path);
    if (file.exists())
        req->size = file.size();
    const QString folder = chooseFolder(req->size);
    if (folder.isEmpty()) {
        log().error(QStringLiteral("Unable to locate suitable location for temporary storage of %1 (%2)")
                        .arg(req->path, formatBytes(req->size)));
        const Error err(Error::UnkownError, QStringLiteral("Out of space"));
        // Queued rather than called directly: finishRequest can call processRequests, which calls
        // start, and a run of failures would nest ever deeper.
        QMetaObject::invokeMethod(
            this, [this, req, err] { finishRequest(req, err); }, Qt::QueuedConnection);
        return;
    }
    req->folder = folder;
    req->located = true;
    // The copy keeps the file's own name, so "/a/b/c.txt" becomes "c.txt" inside the new folder.
    req->target = folder + QLatin1Char('/') + req->path.section(QLatin1Char('/'), -1);
    log().trace(QStringLiteral("Started req %1").arg(req->text()));
    // Runs in the requester's thread, since m_requester is the context object; the captured
    // pointer keeps the request alive until then.
    QMetaObject::invokeMethod(
        m_requester, [requester = m_requester, req] { requester->startChecking(req); }, Qt::QueuedConnection);
}

void Client::finished()
{
    const std::shared_ptr<CopyRequest> req = m_requester->takeCurrent();
    if (!req)
        return;
    const Error error = m_requester->result() == Requester::Copied
        ? Error()
        : Error(Error::UnkownError, QStringLiteral("Vss copy error"));
    finishRequest(req, error);
}

// The caller must hold m_mutex. The path index is not touched and has to be cleared separately.
void Client::removeByPath(const QString &path)
{
    auto samePath = [&path](const std::shared_ptr<CopyRequest> &req) { return req->path == path; };
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), samePath), m_queue.end());
    m_active.erase(std::remove_if(m_active.begin(), m_active.end(), samePath), m_active.end());
}

// Runs in the client's thread. The request is passed by value, so it survives being erased from
// the lists here.
void Client::finishRequest(std::shared_ptr<CopyRequest> req, Error err)
{
    if (err.code() == Error::NoError) {
        {
            QMutexLocker lock(&m_mutex);
            removeByPath(req->path);
            // Done before the signal, so a receiver can ask for the same path again at once
            // without getting AlreadyExists.
            m_byPath.remove(req->path);
        }
        // The copy stays while the request or an upload reading it holds it.
        req->hold = CopyFolder::create(req->folder, req->target);
        log().trace(QStringLiteral("Finished OK req %1").arg(req->text()));
        emit requestCompleted(req);
        processRequests();
        return;
    }
    // A failed attempt's folder goes; the next attempt gets a new one.
    if (!req->folder.isEmpty())
        QDir(req->folder).removeRecursively();
    req->folder.clear();
    req->target.clear();
    req->located = false;
    const int failed = req->attempts++;
    // With attempts starting at 0, the first three failures give 0, 1 and 2 and are retried; the
    // fourth gives 3 and is final.
    if (failed > 2) {
        {
            QMutexLocker lock(&m_mutex);
            removeByPath(req->path);
            // Success and final failure share one signal; a failed request carries this error and
            // has no folder or target.
            req->error = err;
            m_byPath.remove(req->path);
        }
        emit requestCompleted(req);
        processRequests();
        return;
    }
    log().trace(QStringLiteral("Finished FAIL req %1 %2").arg(req->text(), err.message()));
    {
        QMutexLocker lock(&m_mutex);
        // Leaving the active list lets other requests run during the delay, while the entry in
        // m_byPath stays and keeps duplicates out.
        m_active.erase(std::remove(m_active.begin(), m_active.end(), req), m_active.end());
        m_queue.push_back(req);
    }
    // The delay is not a minimum: if another request is added or finishes meanwhile,
    // processRequests may take this one sooner.
    QTimer::singleShot(m_retryDelayMs, this, &Client::processRequests);
}

} // namespace HVss
