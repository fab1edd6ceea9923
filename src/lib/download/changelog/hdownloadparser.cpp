/*
 * Streams the change log of each chosen folder and turns its completed files into job records,
 * which a committer in its own thread writes to the job's database. Folders, files and the
 * decorator are set first; startLoading then makes the network object and committer and starts the
 * requests. Each chunk passes through the request's reader, the account and folder checks and the
 * building of a record, and accepted records wait in m_pending until handOver queues them to the
 * committer. Once every request is done the job is announced. A later stoprightnow ends the
 * committer, whose finished signal makes the parser delete itself.
 */
#include "changelog/hdownloadparser.h"

#include "changelog/changelogreader.h"
#include "changelog/changelogtask.h"
#include "hnetworkaccessmanager.h"
#include "jobs/downloadjobcomitter.h"
#include "jobs/downloadjobstore.h"
#include "jobs/restorepath.h"
#include "logger.h"
#include "sizeutils.h"
#include "timeutils.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>

namespace HDownload {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HDLParser"));
    return logger;
}

// A change log of a whole account is large, but not without end.
constexpr qint64 MaxChangeLogBytes = qint64(16) << 30;

// The forward slash is absent because it separates the folders of a relative path. The underscore
// must stay out too: makeRecord puts it in place of these characters and would otherwise loop for
// ever.
const QString kForbidden = QStringLiteral("\\|>\"<*?:");

// Gives a null QChar when the text holds none of the characters, which is what ends the loop in
// makeRecord.
QChar firstForbidden(const QString &text)
{
    for (const QChar c : text) {
        if (kForbidden.contains(c))
            return c;
    }
    return QChar();
}

QMutex &namesMutex()
{
    static QMutex mutex;
    return mutex;
}

// Names given out by this process. A job's database file may not exist yet when the next name is
// chosen, so looking on disk alone could give the same name twice. Hold namesMutex while using the
// set.
QSet<QString> &usedNames()
{
    static QSet<QString> names;
    return names;
}

} // namespace

HDownloadParser::HDownloadParser(
    const QString &userName, const QString &serverUrl, const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_userName(userName)
    , m_serverUrl(serverUrl)
    , m_dataFolder(dataFolder)
{
    DownloadJobDescription::registerMetaTypes();
    // Registered under both spellings, so the type is found by name whether or not the namespace
    // is written out.
    qRegisterMetaType<HDownload::EncounteredError>("HDownload::EncounteredError");
    qRegisterMetaType<HDownload::EncounteredError>("EncounteredError");
}

HDownloadParser::~HDownloadParser()
{
    // Tasks go before the access object they send through, and the requests with them, since the
    // table holds plain pointers and would not free them.
    for (HChangeLogRequest *request : qAsConst(m_requests)) {
        delete request->task;
        delete request;
    }
    // Its tasks are gone: one access object per job must not outlive the job.
    delete m_network;
    // The committer lives in this thread, so it may be deleted from here only after wait() has
    // seen the thread end.
    if (m_committerThread) {
        m_committerThread->quit();
        m_committerThread->wait();
        delete m_committer;
        delete m_committerThread;
    }
}

// The path is the key, compared with its case; a second add of the same path is logged and
// dropped. m_order keeps the order of adding, which the hash does not.
void HDownloadParser::addFolder(const QString &path)
{
    if (m_requests.contains(path)) {
        log().error(QStringLiteral("Duplicate request %1").arg(path));
        return;
    }
    auto *request = new HChangeLogRequest;
    request->path = path;
    m_requests.insert(path, request);
    m_order.append(path);
}

// Counts up from the current second until a name is neither given out nor on disk. At second 1000
// it tries "dljdb.1000.db", then "dljdb.1001.db". The file gets one more ".db" than the name, here
// and in startLoading, and both must build the path alike for the check to mean anything.
QString HDownloadParser::jobName() const
{
    // Two jobs made within one second must not share a database.
    QMutexLocker lock(&namesMutex());
    qint64 secs = currentTimeSecs();
    for (;;) {
        const QString name = QStringLiteral("dljdb.%1.db").arg(secs);
        QString path = m_dataFolder + QStringLiteral("/db/jobs/") + name + QStringLiteral(".db");
        // One pass is not enough for longer runs: "a///b" becomes "a//b" first and "a/b" on the
        // second pass.
        while (path.contains(QLatin1String("//")))
            path.replace(QLatin1String("//"), QLatin1String("/"));
        if (!usedNames().contains(name) && !QFile::exists(path)) {
            usedNames().insert(name);
            return name;
        }
        ++secs;
    }
}

void HDownloadParser::startLoading()
{
    if (!m_network)
        m_network = new HNetworkAccessManager;
    if (!m_committer) {
        // addRecord only ever raises this value, so it has to start at zero.
        m_job.maxpathlength = 0;
        m_job.name = jobName();
        m_job.databasepath = m_dataFolder + QStringLiteral("/db/jobs/") + m_job.name + QStringLiteral(".db");
        while (m_job.databasepath.contains(QLatin1String("//")))
            m_job.databasepath.replace(QLatin1String("//"), QLatin1String("/"));
        m_committer = new DownloadJobComitter(std::make_unique<DownloadJobStore>(m_job));
        m_committerThread = new QThread;
        m_committerThread->start(QThread::InheritPriority);
        // From here on the committer is reached through queued calls only; its signals come back
        // queued to this object's thread.
        m_committer->moveToThread(m_committerThread);
        connect(m_committer, &DownloadJobComitter::failure, this, &HDownloadParser::failure);
        connect(m_committer, &DownloadJobComitter::finished, this, &HDownloadParser::commitCompleted);
    }
    for (const QString &path : qAsConst(m_order))
        startRequest(m_requests.value(path));
    for (const SyncManagerMessage::SyncFile &file : qAsConst(m_files)) {
        const QString folder = file.remotePath.left(file.remotePath.lastIndexOf(QLatin1Char('/')));
        // A job without a title takes it from the first single file, counting the files as chosen,
        // before makeRecord may refuse some.
        if (m_job.uri.isEmpty()) {
            m_job.uri = m_requests.isEmpty()
                ? tr("%1 files from %2").arg(m_files.size()).arg(folder)
                : tr("%1 folders, %2 files from %3").arg(m_requests.size()).arg(m_files.size()).arg(folder);
        }
        DownloadJobDatabase::File record;
        // The file's own path serves as base, so the relative path is just its name:
        // "/user1/docs/a.txt" gives "a.txt".
        if (makeRecord(file, file.remotePath, &record))
            addRecord(record);
    }
    m_files.clear();
    // With no folder there is no request whose end would announce the job.
    if (m_requests.isEmpty())
        announceWhenDone();
}

void HDownloadParser::startRequest(HChangeLogRequest *request)
{
    request->reader = std::make_unique<ChangeLogReader>(MaxChangeLogBytes);
    auto *task = new ChangeLogTask(request->path, m_network, m_decorator, this);
    request->task = task;
    // Connected before start(), so that a signal raised while starting is not lost.
    connect(task, &ChangeLogTask::streamed, this, &HDownloadParser::requestHasData);
    connect(task, &ChangeLogTask::finished, this, &HDownloadParser::requestFinished);
    const Error started = task->start();
    if (started.code() != Error::NoError) {
        // No token or a path that is no folder: the request ends like any failed one.
        log().warn(QStringLiteral("Error getting token : %1").arg(started.message()));
        // An error the task has already recorded is kept; the one from start() only fills a gap.
        if (task->lastError().code() == Error::NoError)
            task->setError(started);
        if (!task->isFinished())
            task->finish();
        return;
    }
    log().trace(QStringLiteral("Starting request %1").arg(request->path));
}

// Finds the request by its running task. The test for a task keeps a null sender from matching a
// request that is done, whose task is null as well.
HChangeLogRequest *HDownloadParser::requestOf(QObject *task)
{
    for (HChangeLogRequest *request : qAsConst(m_requests)) {
        if (request->task && request->task == task)
            return request;
    }
    return nullptr;
}

// Must be reached through a task's signal, since sender() tells which request the chunk belongs
// to.
void HDownloadParser::requestHasData(QByteArray data)
{
    HChangeLogRequest *request = requestOf(sender());
    if (!request) {
        log().error(QStringLiteral("No such request in requestHasData(); %1")
                        .arg(sender() ? sender()->objectName() : QString()));
        return;
    }
    request->reader->addData(data);
    readChangeLog(request);
}

void HDownloadParser::requestFinished()
{
    HChangeLogRequest *request = requestOf(sender());
    if (!request) {
        log().error(QStringLiteral("No such request in requestFinished(); %1")
                        .arg(sender() ? sender()->objectName() : QString()));
        return;
    }
    const Error err = request->task->lastError();
    // A cancelled request is marked as failed without folderFailed.
    if (err.code() == Error::Cancelled)
        request->failed = true;
    else if (err.code() != Error::NoError) {
        request->failed = true;
        log().error(QStringLiteral("Error on requestFinished(); %1").arg(err.message()));
        emit folderFailed(request->path, err);
    }
    // What was read reaches the committer whatever became of the rest.
    handOver();
    request->done = true;
    // This slot runs inside the task's own signal, so the task may not be deleted at once.
    // Clearing the pointer keeps the destructor and requestOf away from it.
    request->task->deleteLater();
    request->task = nullptr;
    announceWhenDone();
}

// Runs at the end of every request and acts once, when the last one is done; m_announced blocks a
// second announcement.
void HDownloadParser::announceWhenDone()
{
    if (m_announced)
        return;
    for (const HChangeLogRequest *request : qAsConst(m_requests)) {
        if (!request->done)
            return;
    }
    handOver();
    m_announced = true;
    m_job.total = Count(qint32(m_countedFiles), m_countedBytes);
    log().trace(QStringLiteral("Completed all requests %1 files %2")
                    .arg(m_countedFiles)
                    .arg(formatBytes(m_countedBytes)));
    emit startedQueue(m_job);
}

// The reader calls endFile for the files it finds while reading, so records are made during this
// call. The failed flag lets an unreadable log be reported and aborted once, though more chunks
// may follow.
void HDownloadParser::readChangeLog(HChangeLogRequest *request)
{
    ChangeLogReader &reader = *request->reader;
    const bool readable
        = reader.read([this, request](const SyncManagerMessage::SyncFile &file) { endFile(request, file); });
    if (m_job.uri.isEmpty() && !reader.root().isEmpty())
        m_job.uri = reader.root();
    if (!readable && !request->failed) {
        log().warn(
            QStringLiteral("Unreadable change log of %1: %2").arg(request->path, reader.errorString()));
        request->failed = true;
        if (request->task)
            request->task->abort();
    }
}

// The file is taken by value because its path is completed here: "/User1/docs" and "a.txt" become
// "/User1/docs/a.txt". The first section is then matched with the user name, ignoring case.
void HDownloadParser::endFile(HChangeLogRequest *request, SyncManagerMessage::SyncFile file)
{
    file.remotePath += QLatin1Char('/') + file.name;
    // Paths start "/<user>/": another user's folder has no business in this job.
    const QString first = file.remotePath.section(QLatin1Char('/'), 1, 1);
    if (!file.remotePath.startsWith(QLatin1Char('/'))
        || first.compare(m_userName, Qt::CaseInsensitive) != 0) {
        log().warn(QStringLiteral("Refusing file of another account %1").arg(file.remotePath));
        return;
    }
    // Puts the account name into one spelling, so later comparisons and the stored uri do not vary
    // with the log's case.
    file.remotePath.replace(1, first.size(), m_userName);
    if (file.state == SyncManagerMessage::SyncFile::Completed)
        takeFile(request, file);
}

void HDownloadParser::takeFile(HChangeLogRequest *request, const SyncManagerMessage::SyncFile &file)
{
    if (file.deleted) {
        bool inside = false;
        for (const QString &folder : qAsConst(m_includeDeleted)) {
            // The closing slash makes the match end at a folder border: "/user1/doc" must not let
            // in "/user1/docs/a.txt".
            const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
            inside = inside || file.remotePath.startsWith(prefix, Qt::CaseInsensitive);
        }
        if (!inside) {
            log().trace(QStringLiteral("Ignoring deleted file %1").arg(file.remotePath));
            return;
        }
    }
    // The folder's own path, as the user chose it, bounds what it may hold.
    const QString root = request->reader->root();
    QString base = root.isEmpty() ? request->path : root;
    // The log's spelling of the folder is used only if it differs from the chosen path by case
    // alone; otherwise the chosen path stays the bound.
    if (base.compare(request->path, Qt::CaseInsensitive) != 0)
        base = request->path;
    if (!file.remotePath.startsWith(base + QLatin1Char('/'), Qt::CaseInsensitive))
        return;
    DownloadJobDatabase::File record;
    if (makeRecord(file, base, &record))
        addRecord(record);
}

// Fills the record and returns false if the file must not be restored; the caller then drops it.
// Expects base to be the start of the file's path, in whatever case, because it is cut off by
// length.
bool HDownloadParser::makeRecord(
    const SyncManagerMessage::SyncFile &file, const QString &base, DownloadJobDatabase::File *out)
{
    DownloadJobDatabase::File &record = *out;
    record.filename = file.name;
    record.uri = file.remotePath;
    record.checksum = file.checksum;
    record.bytes = file.size;
    record.modified = file.modified;
    record.created = file.created;
    record.revision = file.revision;
    record.lastattempt = false;
    // With base "/user1/docs" and uri "/user1/docs/sub/a.txt" the last section "docs" is joined to
    // "/sub/a.txt", so the restore keeps the chosen folder's name but not its parents.
    if (!base.contains(QLatin1Char('/')))
        record.relativeuri = base;
    else
        record.relativeuri = base.section(QLatin1Char('/'), -1) + record.uri.mid(base.size());
    static const QRegularExpression spaceBeforeSlash(QStringLiteral("\\s+/"));
    // Drops blanks at the end of folder names: "docs /a.txt" becomes "docs/a.txt".
    record.relativeuri.replace(spaceBeforeSlash, QStringLiteral("/"));
    // Each pass replaces one character wherever it stands, so replacements counts kinds per file,
    // not places: "a:b:c?.txt" takes two passes to "a_b_c_.txt" and adds 2.
    for (QChar c = firstForbidden(record.relativeuri); !c.isNull(); c = firstForbidden(record.relativeuri)) {
        ++m_warning.replacements;
        m_warning.characters.insert(c);
        emit parseWarning(m_warning);
        record.relativeuri.replace(c, QLatin1Char('_'));
        log().warn(QStringLiteral("Replaced character %1 with _ for file %2").arg(c).arg(record.uri));
        log().trace(QStringLiteral("File.rl %1").arg(record.relativeuri));
    }
    record.status = DownloadJobDatabase::Pending;
    // A name that would climb out of the restore folder, or a file without a size, is never restored.
    if (record.bytes < 0 || restorepath::join(QStringLiteral("/restore"), record.relativeuri).isEmpty()) {
        log().warn(QStringLiteral("Refusing file %1 (%2)").arg(record.uri, record.relativeuri));
        ++m_warning.skippedFiles;
        // A negative size adds nothing, so it cannot lower the sum.
        m_warning.skippedBytes += qMax<qint64>(record.bytes, 0);
        emit parseWarning(m_warning);
        return false;
    }
    return true;
}

// Compares the uri with the records still waiting, then updates the longest path, the totals and
// the progress.
void HDownloadParser::addRecord(const DownloadJobDatabase::File &record)
{
    for (const DownloadJobDatabase::File &held : qAsConst(m_pending)) {
        if (held.uri == record.uri)
            return;
    }
    if (record.relativeuri.size() > m_job.maxpathlength)
        m_job.maxpathlength = record.relativeuri.size();
    m_pending.append(record);
    ++m_countedFiles;
    m_countedBytes += record.bytes;
    emit parseProgress(m_countedFiles, m_countedBytes);
    // The total is tested, not the waiting list: after an early hand-over at 130 files, the next
    // batch goes out at 200 with 70 records.
    if (m_countedFiles % BatchSize == 0)
        handOver();
}

void HDownloadParser::handOver()
{
    if (m_pending.isEmpty() || !m_committer)
        return;
    // The lambda holds its own copy of the list, so clearing m_pending afterwards does not touch
    // what the committer will get.
    QMetaObject::invokeMethod(
        m_committer, [committer = m_committer, pending = m_pending] { committer->add(pending); },
        Qt::QueuedConnection);
    m_pending.clear();
}

// If requests are still running it only aborts them and returns; they end through requestFinished.
// The committer is stopped by a call that finds none running.
void HDownloadParser::stoprightnow(bool commit)
{
    m_keepDatabase = commit;
    bool aborted = false;
    for (HChangeLogRequest *request : qAsConst(m_requests)) {
        if (!request->done && request->task) {
            request->task->abort();
            aborted = true;
        }
    }
    if (aborted)
        return;
    // Queued before stop, and queued calls run in order, so the last records are added before the
    // store closes.
    handOver();
    if (m_committer)
        QMetaObject::invokeMethod(
            m_committer,
            [committer = m_committer, keepDatabase = m_keepDatabase] { committer->stop(keepDatabase); },
            Qt::QueuedConnection);
}

// Only passes the error on; the parser lives until the committer has finished.
void HDownloadParser::failure(Error err)
{
    log().debug(QStringLiteral("Error from committer %1").arg(err.message()));
    emit commitFailed(err);
}

// The parser deletes itself here, so its owner must not use it after control returns to the event
// loop.
void HDownloadParser::commitCompleted()
{
    if (m_keepDatabase)
        emit committed(m_job);
    deleteLater();
}

} // namespace HDownload
