/*
 * Moves each file through m_pending, m_checksumming, m_ready and m_inFlight, one place at a time.
 * collect_logs() fills the first; after that every checksum result and every finished reply calls
 * push_uploads(), which starts whatever has become possible and ends the run once all four are
 * empty. Only the checksum work leaves the reporter's thread, and its results come back as queued
 * signals, so this state needs no lock. The abort flag and the failure counts are not reset by a
 * new run, they last as long as the object.
 */
#include "reporter.h"

#include "checksumthread.h"
#include "filesystem.h"
#include "hcsettings.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "privatefolder.h"
#include "threadcheck.h"
#include "whitelabel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

namespace Crashreporter {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("CR"));
    return logger;
}

QString lastPart(const QString &path)
{
    return path.split(QLatin1Char('/')).last();
}

// Slashes are encoded too, so a value stays one segment of the address: "a/b" becomes "a%2Fb".
QByteArray encoded(const QString &segment)
{
    return QUrl::toPercentEncoding(segment);
}

} // namespace

// The session key is the construction time written in the C locale, which keeps its digits ASCII
// whatever the system language. It is fixed here, so all uploads of this object carry the same
// key.
Reporter::Reporter(HNetworkAccessManager *network, const QString &user, const QString &dataFolder,
    const QString &userAgent, QObject *parent)
    : HFTP::CrashReportSender(parent)
    , m_cache(dataFolder)
    , m_apiKey(WhiteLabel::instance()->crashLoggerApiKey())
    , m_sessionKey(QLocale::c()
                       .toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
                       .toLatin1())
    , m_network(network)
    , m_dataFolder(dataFolder)
    , m_userAgent(userAgent)
    , m_user(user)
{
    // The checksummer's signal crosses threads, and a queued connection can only store argument
    // types known to the meta-object system.
    FullReport::registerMetaType();
    qRegisterMetaType<Hftp::ChecksumRequest *>("Hftp::ChecksumRequest*");
    // Parsing the configured host as a URL separates an optional port from it: a value ending in
    // ":8443" gives port 8443, one without a port gives 443.
    const QUrl reports(QStringLiteral("https://") + WhiteLabel::instance()->host(QStringLiteral("reports")));
    m_host = reports.host();
    m_port = reports.port(443);
    m_checksumThread.setObjectName(QStringLiteral("crashchecksum"));
    // Created without a parent because moveToThread() refuses an object that has one. Its deletion
    // is tied to the thread's finished signal instead.
    m_checksummer = new Hftp::ChecksumThread;
    m_checksummer->moveToThread(&m_checksumThread);
    connect(&m_checksumThread, &QThread::finished, m_checksummer, &QObject::deleteLater);
    connect(m_checksummer, &Hftp::ChecksumThread::completed, this, &Reporter::checksum_finished);
    m_checksumThread.start();
}

Reporter::~Reporter()
{
    // Replies outlive a reporter that goes mid-run: silence and end them.
    for (QNetworkReply *reply : m_inFlight.keys()) {
        // abort() can emit finished() before it returns. Without the disconnect, net_finished()
        // would run on a half-destroyed reporter and start further uploads.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_inFlight.clear();
    if (m_checksumming)
        m_checksummer->cancelJob(m_checksumming->id);
    disconnect(m_checksummer, nullptr, this, nullptr);
    // quit() hands the checksummer to its thread, which frees it as it ends.
    threadcheck::handOver(m_checksummer);
    m_checksumThread.quit();
    // A QThread must not be destroyed while it runs, and m_checksumThread is a member. Cancelling
    // the job above keeps this wait short.
    m_checksumThread.wait();
    m_cache.close();
}

void Reporter::install_factory()
{
    HFTP::set_crash_report_sender_factory(
        [](HNetworkAccessManager *network, const QString &user, const QString &dataFolder,
            const QString &userAgent) -> std::unique_ptr<HFTP::CrashReportSender> {
            return std::make_unique<Reporter>(network, user, dataFolder, userAgent);
        });
}

// Addresses are built per request, so a change affects only uploads started afterwards. The scheme
// is not configurable.
void Reporter::setServer(int port, const QString &user, const QString &host)
{
    m_port = port;
    m_user = user;
    m_host = host;
}

QUrl Reporter::uploadUrl(const QString &word, const QString &fileName) const
{
    // Logs, databases and dumps hold private data: never sent in the clear,
    // whatever port the endpoint uses.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_host);
    if (m_port != 443)
        url.setPort(m_port);
    // The three-argument arg() fills all places in one pass; chained calls could take a "%20" in
    // an encoded user name for a place marker. TolerantMode keeps the existing percent codes,
    // where the default mode would encode their percent signs again.
    url.setPath(QStringLiteral("/diagnostics/upload/%1/%2/%3")
                    .arg(QString::fromLatin1(encoded(m_user)), QString::fromLatin1(encoded(word)),
                        QString::fromLatin1(encoded(fileName))),
        QUrl::TolerantMode);
    return url;
}

QString Reporter::copiesFolder()
{
    return HCSettings::instance()->tempDir() + QStringLiteral("/harvobox");
}

HFTP::CrashUploadReport Reporter::loadCache(int selection)
{
    return load_cache(selection).toUploadReport();
}

void Reporter::collectLogs(const HFTP::CrashUploadReport &report)
{
    collect_logs(FullReport::fromUploadReport(report));
}

// A call during a run is ignored apart from a warning and emits no signal of its own.
void Reporter::collect_logs(const FullReport &report)
{
    if (m_running) {
        log().warn(QStringLiteral("A report is already being sent"));
        return;
    }
    m_running = true;
    m_pending = report.items;
    m_session = report.session;
    m_deleteAfterUpload = report.deleteAfterUpload;
    // Clearing the list and marking the session record as dealt with leaves the stages nothing to
    // post, so the null pointer is not reached and the run still ends through push_finished().
    if (!m_network) {
        log().warn(QStringLiteral("No network for the crash report"));
        m_pending.clear();
        m_session.notSendable = true;
    }
    for (CacheItem &item : m_pending) {
        // With m_collectExtra set, every log and database is copied; without it, only those whose
        // path ends in ".log". Dumps are sent from the original file.
        const bool copied = m_collectExtra
            ? (item.kind == LogFile || item.kind == Database)
            : (item.kind == LogFile || item.kind == Database) && item.path.endsWith(QLatin1String(".log"));
        if (copied)
            copyForUpload(item);
        // An item that already has attempts came from a cache row, so only untried ones are
        // recorded. This follows the copying because that may change the size stored in the row.
        if (item.attempts == 0)
            recordInCache(item);
    }
    push_uploads();
}

// The run's folder is created when the first copy is needed. On any failure copyPath stays empty,
// and source() then falls back to the original file, so the upload still takes place.
void Reporter::copyForUpload(CacheItem &item)
{
    if (!m_copies) {
        const QString root = copiesFolder();
        if (platform::ensurePrivateFolder(root)) {
            m_copies = std::make_unique<QTemporaryDir>(root + QStringLiteral("/report-XXXXXX"));
            if (!m_copies->isValid())
                m_copies.reset();
        }
        if (!m_copies) {
            qDebug() << "Error copying " << item.path << "no private folder at" << root;
            return;
        }
    }
    // The running number keeps files of the same name from different folders apart, as in
    // "1_app.log" and "2_app.log".
    const QString target
        = m_copies->path() + QStringLiteral("/%1_%2").arg(++m_copyCount).arg(lastPart(item.path));
    if (!::copyFile(item.path, target)) {
        qDebug() << "Error copying " << item.path << target;
        QFile::remove(target);
        return;
    }
    item.copyPath = target;
    // The original may still be growing, so the size is taken from the copy.
    item.size = QFileInfo(target).size();
}

// A copy that is already gone is no problem; only one that still exists draws a warning. The path
// is cleared either way, and what is left goes with the temporary folder when the run ends.
void Reporter::dropCopy(CacheItem &item)
{
    if (!item.copyPath.isEmpty() && !QFile::remove(item.copyPath) && QFileInfo::exists(item.copyPath))
        log().warn(QStringLiteral("Unable to remove the copy %1").arg(item.copyPath));
    item.copyPath.clear();
}

void Reporter::recordInCache(const CacheItem &item)
{
    if (m_cache.contains(item)) {
        const Error err = m_cache.update(item);
        if (err.code() != Error::NoError)
            log().warn(QStringLiteral("Unable to update file %1").arg(err.message()));
        return;
    }
    const Error err = m_cache.insert(item);
    if (err.code() != Error::NoError)
        log().warn(QStringLiteral("Unable to insert file %1").arg(err.message()));
}

// Needs an existing row, as update() reports a missing one as an error. The failure text takes the
// item as %1 and the error as %2. Cache errors are logged and do not stop the run.
void Reporter::saveInCache(const CacheItem &item, const QString &failure)
{
    const Error err = m_cache.update(item);
    if (err.code() != Error::NoError)
        log().warn(failure.arg(item.describe(), err.message()));
}

// Each stage returns at once when it has nothing to do, so this can be called after any event. The
// session record goes before the files and takes the first of the three slots, leaving two for
// files at the start. The end check comes last because the stages may have just emptied or filled
// the lists it reads.
void Reporter::push_uploads()
{
    checksumStage();
    sessionStage();
    uploadStage();
    push_finished();
}

// m_checksumming holds the one job under way and blocks the next until its result arrives.
// Checksumming does not wait for a free upload slot, so finished files may queue up in m_ready.
void Reporter::checksumStage()
{
    if (m_aborted || m_checksumming || m_pending.isEmpty())
        return;
    CacheItem item = m_pending.takeFirst();
    const QFileInfo source(item.source());
    item.size = source.size();
    UploadItem upload;
    upload.id = m_nextId++;
    upload.item = item;
    // Ownership passes along with the request: checksum_finished() deletes it on every path,
    // including results it ignores.
    auto *request = new Hftp::ChecksumRequest;
    request->id = upload.id;
    request->path = item.source();
    const QDateTime modified = source.lastModified();
    request->modified = modified.isValid() ? quint32(modified.toSecsSinceEpoch()) : 0;
    request->modifiedMs = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    request->size = item.size;
    m_checksumming = upload;
    // The queued call runs in the checksummer's own thread. The lambda captures the checksummer
    // and the request and nothing of the reporter.
    QMetaObject::invokeMethod(
        m_checksummer, [checksummer = m_checksummer, request] { checksummer->startChecksumming(request); },
        Qt::QueuedConnection);
}

// The size goes out as Content-Length, so it has to equal the number of bytes the body delivers.
QNetworkRequest Reporter::uploadRequest(
    const QString &word, const QString &fileName, const QByteArray &checksum, qint64 size) const
{
    QNetworkRequest request(uploadUrl(word, fileName));
    const QByteArray length = QByteArray::number(size);
    request.setRawHeader("x-harvo-crashlogger-apikey", m_apiKey);
    request.setRawHeader("x-harvo-crashlogger-session-key", m_sessionKey);
    request.setRawHeader("x-harvo-crashlogger-checksum", checksum);
    request.setRawHeader("x-harvo-crashlogger-size", length);
    request.setRawHeader("Content-Type", "application/octet-stream");
    request.setRawHeader("Content-Length", length);
    request.setRawHeader("User-agent", m_userAgent.toLatin1());
    request.setTransferTimeout(m_transferTimeoutMs);
    return request;
}

void Reporter::sessionStage()
{
    if (m_aborted || m_session.notSendable)
        return;
    // Set before posting, this flag makes the record go at most once per run. push_finished()
    // reads it as "dealt with", which is why the error case below also leaves it set and the files
    // are still sent.
    m_session.notSendable = true;
    if (m_session.error.code() != Error::NoError) {
        qDebug() << "Sessiondata error..." << m_session.error.message();
        return;
    }
    m_sessionXml = SessionData::toXml(m_session.values);
    const QByteArray md5 = QCryptographicHash::hash(m_sessionXml, QCryptographicHash::Md5).toHex();
    QNetworkReply *reply = m_network->post(
        uploadRequest(QStringLiteral("info"), QStringLiteral("sessiondata.xml"), md5, m_sessionXml.size()),
        m_sessionXml);
    connect(reply, &QNetworkReply::uploadProgress, this, &Reporter::upload_progress);
    connect(reply, &QNetworkReply::finished, this, &Reporter::net_finished);
    UploadItem upload;
    upload.session = true;
    upload.id = 0; // file ids start at 1
    upload.reply = reply;
    m_inFlight.insert(reply, upload);
    emit started(upload.id, m_sessionXml.size(), QStringLiteral("session_data"));
    log().trace(QStringLiteral("Started : %1").arg(reply->url().toString()));
}

void Reporter::uploadStage()
{
    // With the session record in flight and four files ready, two are started and two wait for the
    // next finished reply.
    while (!m_aborted && m_inFlight.size() < MaxUploads && !m_ready.isEmpty()) {
        UploadItem upload = m_ready.takeFirst();
        const QString source = upload.item.source();
        auto *file = new QFile(source);
        if (!file->open(QIODevice::ReadOnly)) {
            qDebug() << "Unable to open file " << source << QFileInfo::exists(source);
            delete file;
            dropCopy(upload.item);
            // A file that cannot be opened counts as an upload as well as a failure, keeping the
            // final "x of y" consistent. It takes no slot, so the loop goes on to the next file.
            ++m_uploads;
            countFailure(QStringLiteral("%1 could not be read").arg(upload.item.path));
            continue;
        }
        QNetworkReply *reply
            = m_network->post_device(uploadRequest(kindName(upload.item.kind), lastPart(upload.item.path),
                                         upload.item.checksum.toLatin1(), upload.item.size),
                file);
        // The reply reads from the file during the whole transfer, so the file becomes its child
        // and is freed with it.
        file->setParent(reply);
        connect(reply, &QNetworkReply::uploadProgress, this, &Reporter::upload_progress);
        ++upload.item.attempts;
        upload.file = file;
        upload.reply = reply;
        // The table stores a copy, so attempts, file and reply have to be set before this.
        // net_finished() ignores replies it does not find here, so the entry is made before
        // finished() is connected.
        m_inFlight.insert(reply, upload);
        connect(reply, &QNetworkReply::finished, this, &Reporter::net_finished);
        emit started(upload.id, upload.item.size, upload.item.path);
        log().trace(QStringLiteral("Started : %1").arg(reply->url().toString()));
    }
}

void Reporter::checksum_finished(Hftp::ChecksumRequest *r, Error e, QString result)
{
    // A result whose id does not match the current job is freed and otherwise ignored.
    if (!m_checksumming || m_checksumming->id != r->id) {
        delete r;
        return;
    }
    UploadItem upload = *m_checksumming;
    // Freeing the slot here lets the push_uploads() call at the end start the next checksum.
    m_checksumming.reset();
    upload.item.checksum = result;
    delete r;
    if (e.code() == Error::NoError && !m_aborted) {
        m_ready.append(upload);
    } else {
        if (e.code() != Error::Cancelled) {
            log().warn(QStringLiteral("Error checksumming %1 - %2").arg(e.message(), upload.item.source()));
            ++m_uploads;
            countFailure(QStringLiteral("%1 could not be read: %2").arg(upload.item.path, e.message()));
        }
        saveInCache(upload.item, QStringLiteral("Unable to save file %1 - %2"));
        dropCopy(upload.item);
    }
    push_uploads();
}

void Reporter::net_finished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Without an HTTP answer the attribute is empty and the status becomes 0, which failureOf()
    // treats as a connection problem.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto found = m_inFlight.find(reply);
    if (found == m_inFlight.end())
        return;
    // Copied out first because erasing the entry invalidates the iterator.
    UploadItem upload = found.value();
    m_inFlight.erase(found);
    if (m_aborted)
        log().trace(QStringLiteral("Aborted %2").arg(reply->url().toString()));
    else
        log().trace(QStringLiteral("Done %1 %2").arg(status).arg(reply->url().toString()));
    // Uploads ended by an abort count neither as uploads nor as failures.
    const QString failure = m_aborted ? QString() : failureOf(reply, status);
    if (!m_aborted)
        ++m_uploads;
    if (!failure.isEmpty()) {
        log().warn(QStringLiteral("Upload of %1 failed: %2").arg(reply->url().toString(), failure));
        countFailure(failure);
    }
    if (!upload.session) {
        if (upload.file)
            upload.file->close();
        if (!m_aborted && failure.isEmpty())
            upload.item.known = true;
        else if (!m_aborted)
            ++upload.item.attempts;
        // The dump is deleted after an abort, or when the report asks for it, and in that case
        // after a failed upload too. Logs and databases keep their originals. The file was closed
        // above so that it can be removed.
        if (upload.item.kind == CrashDump && (m_aborted || m_deleteAfterUpload)
            && !deletePath(upload.item.path, true))
            log().warn(QStringLiteral("Unable to delete crash after done %1").arg(upload.item.path));
        dropCopy(upload.item);
        saveInCache(upload.item, QStringLiteral("Unable to update file %1 - %2"));
    }
    // Deletion is deferred because this slot runs inside the reply's own signal.
    reply->deleteLater();
    emit completed(upload.id);
    push_uploads();
}

void Reporter::upload_progress(qint64 bytesSent, qint64 bytesTotal)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    const auto found = m_inFlight.constFind(reply);
    if (found != m_inFlight.constEnd())
        emit progress(found->id, bytesSent, bytesTotal);
}

void Reporter::push_finished()
{
    // finish() clears m_running, so later calls stop here and a run reports its end once.
    if (!m_running || !m_inFlight.isEmpty() || !m_pending.isEmpty() || m_checksumming || !m_ready.isEmpty())
        return;
    if (!m_aborted && !m_session.notSendable)
        return; // the session record is still to go
    // An abort outranks earlier failures: the run then ends as Cancelled, not Incomplete.
    if (m_aborted) {
        log().trace(QStringLiteral("Aborted uploads"));
        finish(Error(Error::Cancelled, QStringLiteral("Aborted")));
    } else if (m_failures > 0) {
        log().trace(QStringLiteral("Completed uploads, %1 failed").arg(m_failures));
        // The session record is included in the total: four files plus the record with one failure
        // read "1 of 5 uploads failed". The reason is inserted last because it may contain a file
        // name with a percent sign that a later arg() could take for a place marker.
        finish(Error(Error::Incomplete,
            QStringLiteral("%1 of %2 uploads failed: %3")
                .arg(m_failures)
                .arg(m_uploads)
                .arg(m_firstFailure)));
    } else {
        log().trace(QStringLiteral("Completed uploads"));
        finish(Error());
    }
}

// Only status 200 without a network error is success; 201 or a redirect counts as failure. The
// reason phrase is cut to 80 characters, and trimming removes the trailing space when there is
// none. A timeout of 30000 ms is reported as "30 s", one of 1500 ms as "1.5 s".
QString Reporter::failureOf(QNetworkReply *reply, int status) const
{
    if (status == 200 && reply->error() == QNetworkReply::NoError)
        return QString();
    if (status != 0) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return QStringLiteral("the service answered %1 %2").arg(status).arg(phrase.left(80)).trimmed();
    }
    // Not aborted by us: the transfer timeout cancelled it.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("the service did not answer within %1 s").arg(m_transferTimeoutMs / 1000.0);
    return QStringLiteral("the service could not be reached (%1)").arg(reply->errorString());
}

void Reporter::countFailure(const QString &reason)
{
    if (++m_failures == 1)
        m_firstFailure = reason;
}

// The signal is queued so that a receiver does not run in the middle of the slot that ended the
// run. With this object as context, the call is dropped if the reporter is destroyed first.
// Resetting m_copies deletes the run's temporary folder.
void Reporter::finish(const Error &error)
{
    m_running = false;
    m_copies.reset();
    QMetaObject::invokeMethod(
        this, [this, error] { emit finished(error); }, Qt::QueuedConnection);
}

void Reporter::abort()
{
    if (m_aborted)
        return;
    // Set before anything is cancelled, since the slots that run as a result have to see it. It
    // also makes a second call do nothing.
    m_aborted = true;
    QList<QString> inFlightPaths;
    for (const UploadItem &upload : qAsConst(m_inFlight))
        inFlightPaths.append(upload.item.path);
    for (CacheItem &item : m_pending) {
        // A dump whose path is still being uploaded is left alone here; net_finished() deletes it
        // once its file is closed.
        if (item.kind == CrashDump && !inFlightPaths.contains(item.path) && !deletePath(item.path, true))
            log().warn(QStringLiteral("Unable to clear crashdump %1").arg(item.path));
        dropCopy(item);
    }
    m_pending.clear();
    for (UploadItem &upload : m_ready)
        dropCopy(upload.item);
    m_ready.clear();
    if (m_checksumming)
        m_checksummer->cancelJob(m_checksumming->id);
    // With no reply or checksum outstanding, no later event would end the run, so the signal is
    // sent from here, even when no run was started. Otherwise the last one to come back reaches
    // finish() through push_uploads().
    if (m_inFlight.isEmpty() && !m_checksumming) {
        if (m_running) {
            m_running = false;
            m_copies.reset();
        }
        QMetaObject::invokeMethod(
            this, [this] { emit finished(Error(Error::Cancelled, QString())); }, Qt::QueuedConnection);
        return;
    }
    // keys() returns a separate list, which matters because abort() can lead straight into
    // net_finished(), and that removes the entry from m_inFlight during this loop.
    for (QNetworkReply *reply : m_inFlight.keys()) {
        log().trace(QStringLiteral("Aborting %1").arg(reply->url().toString()));
        reply->abort();
    }
}

} // namespace Crashreporter
