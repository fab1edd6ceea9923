/*
 * Fetches the channel, brings its two files into the download folder and starts the script that
 * installs them. Network steps return at once and their finished handlers carry on, with results
 * leaving as signals. A download adds files and bytes to m_completed, m_total and m_failed; once
 * the first two are equal, complete() records the outcome in m_downloaded and m_lastChannel, on
 * which start_update() relies. A check touches neither, so a finished download survives later
 * checks.
 */
#include "updateworker.h"

#include "checkupdatetask.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "manifestsignature.h"
#include "programlauncher.h"
#include "taskfactory.h"
#include "updatefiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTimer>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("UW"));
    return logger;
}

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

Count entryCount(const Hftp::ChannelEntry &entry)
{
    // One file together with its bytes, so sums of these track both at once.
    return Count(1, entry.size);
}

} // namespace

UpdateWorker::UpdateWorker(const QString &brandId, const QString &channel, const QString &downloadFolder,
    const QByteArray &userAgent, const ClientVersion &current, const Config &config, QObject *parent)
    : QObject(parent)
    , m_brandId(brandId.toLower())
    , m_channel(channel.toLower())
    , m_folder(downloadFolder)
    , m_userAgent(userAgent)
    , m_current(current)
    , m_config(config)
{
}

// Defined here because deleting m_network needs the complete HNetworkAccessManager type, which the
// header only declares.
UpdateWorker::~UpdateWorker() = default;

HNetworkAccessManager *UpdateWorker::network()
{
    // A QObject belongs to the thread that creates it. Creating the manager on first use, not in
    // the constructor, puts it in the thread that runs the slots.
    if (!m_network)
        m_network = std::make_unique<HNetworkAccessManager>();
    return m_network.get();
}

void UpdateWorker::start_check()
{
    const QUrl base(Hftp::CheckUpdateTask::baseUrl());
    if (base.scheme() != QLatin1String("https")) {
        // Whatever comes from there would be run: only a verified TLS host may answer.
        log().warn(QStringLiteral("Update host %1 is not https; no check").arg(base.host()));
        // The zero timer answers from the event loop, so done arrives after start_check() has
        // returned.
        QTimer::singleShot(0, this, [this] { emit done(Hftp::Channel()); });
        return;
    }
    Hftp::CheckUpdateTask *task = Hftp::start_task<Hftp::CheckUpdateTask>(
        m_brandId + QLatin1Char('/') + m_channel, m_userAgent, network(), static_cast<QObject *>(this));
    task->setTimeout(m_config.checkTimeoutSecs);
    // A task that could not start still ends with one finished.
    connect(task, &Hftp::NetworkRequest::finished, this, &UpdateWorker::finished);
}

void UpdateWorker::finished(int id)
{
    Q_UNUSED(id)
    auto *task = qobject_cast<Hftp::CheckUpdateTask *>(sender());
    // sender() is set only while a signal is running this slot; after a direct call it is null and
    // nothing happens.
    if (!task)
        return;
    // Disconnecting allows one answer per task. deleteLater() keeps the task alive until control
    // is back in the event loop, so its results can still be read below.
    disconnect(task, nullptr, this, nullptr);
    task->deleteLater();
    const Error error = task->lastError();
    if (error.code() != Error::NoError) {
        log().warn(QStringLiteral("Update check failed: %1").arg(error.message()));
        emit done(Hftp::Channel());
        return;
    }
    Hftp::Channel channel = task->result();
    if (!m_config.signingKey.isEmpty()) {
        QString problem;
        // A refused manifest looks to listeners like a failed check: both arrive as an empty
        // channel.
        if (!manifestsignature::verify(task->data(), task->signature(), m_config.signingKey, &problem)) {
            log().warn(QStringLiteral("Update manifest refused: %1").arg(problem));
            channel = Hftp::Channel();
        }
    }
    emit done(channel);
}

void UpdateWorker::start_download(Hftp::Channel channel)
{
    log().trace(QStringLiteral("Starting update download"));
    // A second request is dropped without a signal; the running download still reports for its own
    // channel.
    if (m_downloading) {
        log().warn(QStringLiteral("An update download is running already"));
        return;
    }
    // This has to come before the paths are built, because the entry names become part of them.
    const QString problem = updatefiles::channelProblem(channel, QUrl(Hftp::CheckUpdateTask::baseUrl()));
    if (!problem.isEmpty()) {
        log().warn(QStringLiteral("Refusing update channel %1: %2").arg(channel.version, problem));
        // A refused channel also gives up an earlier download, so start_update() will not install
        // that one either.
        m_downloaded = false;
        emit downloadCompleted(
            channel, Error(Error::InvalidRequest, QStringLiteral("Update channel refused: %1").arg(problem)));
        return;
    }
    // start_update() runs these two paths but verifies the names in m_lastChannel. They agree
    // whenever m_downloaded is true, since a channel with other files clears that flag until
    // complete() has stored it.
    m_installerPath = m_folder + QLatin1Char('/') + channel.pcBin.name;
    m_scriptPath = m_folder + QLatin1Char('/') + channel.pcScript.name;
    // A later channel in the same run brings files of its own.
    if (m_downloaded && updatefiles::sameFiles(channel, m_lastChannel)) {
        // The files are not read again here; start_update() verifies them before it runs them.
        emit downloadCompleted(channel, Error());
        return;
    }
    m_downloaded = false;
    m_downloading = true;
    // The finished handlers run after this call has returned, so they need a stored copy of the
    // channel.
    m_pending = channel;
    m_completed = m_total = m_failed = Count();
    if (!QDir().mkpath(m_folder)) {
        log().warn(QStringLiteral("unable to create tmpdir: %1").arg(m_folder));
        // Without a folder both files count as failed, which makes complete() report an error.
        m_failed += Count(2, 0);
        complete(channel);
        return;
    }
    // A directory can be entered only with the execute bit, so the owner gets it on top of read
    // and write.
    QFile::setPermissions(m_folder, OwnerOnly | QFileDevice::ExeOwner);
    for (const Hftp::ChannelEntry *entry : { &channel.pcBin, &channel.pcScript }) {
        const QString path = m_folder + QLatin1Char('/') + entry->name;
        // Transfers end from the event loop, so both entries are in m_total before the first one
        // can finish.
        m_total += entryCount(*entry);
        log().trace(QStringLiteral("Starting check of : %1").arg(path));
        const QFileInfo info(path);
        // exists() follows links and is false for a dangling one, hence the separate link test.
        if (info.exists() || info.isSymLink()) {
            // A link is given an empty digest without being read, so it counts as different and
            // the removal below takes the link, not its target.
            const QString md5 = info.isSymLink() ? QString() : updatefiles::fileMd5(path);
            if (!md5.isEmpty() && md5.compare(entry->md5, Qt::CaseInsensitive) == 0) {
                log().trace(QStringLiteral("Exists and matched %1 >> %2").arg(md5, path));
                m_completed += entryCount(*entry);
                continue;
            }
            log().warn(QStringLiteral("Diff %1 != %2 >> %3").arg(entry->md5, md5, path));
            if (!QFile::remove(path)) {
                log().warn(QStringLiteral("Unable to remove %1").arg(path));
                // A file that ends in failure still counts as completed; otherwise m_completed
                // could not reach m_total and the download would not end.
                m_completed += entryCount(*entry);
                m_failed += entryCount(*entry);
                continue;
            }
        }
        fetch(*entry, path);
    }
    if (!m_downloading)
        return;
    // Equality means that no transfer is under way. If files of 300 and 20 bytes are both present
    // and matching, both counts stand at 2 files and 320 bytes, and the download ends without a
    // request.
    if (m_completed == m_total)
        complete(channel);
    else
        emit downloadProgress(m_completed, m_total);
}

void UpdateWorker::fetch(const Hftp::ChannelEntry &entry, const QString &path)
{
    // The handlers below share ownership of the file and the state, which therefore outlive this
    // call.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log().warn(
            QStringLiteral("Unable to open %1 >> %2 [%3]")
                .arg(entry.md5, path,
                    QFileInfo::exists(path) ? QStringLiteral("exists") : QStringLiteral("does not exist")));
        m_completed += entryCount(entry);
        m_failed += entryCount(entry);
        return;
    }
    file->setPermissions(OwnerOnly);
    QNetworkRequest request { QUrl(entry.url) };
    request.setRawHeader("User-Agent", m_userAgent);
    // Redirects are not followed, so the address fetched is the one channelProblem() accepted. A
    // 302 answer ends below as a wrong status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_config.silenceLimitMs);
    QNetworkReply *reply = network()->get(request);
    log().trace(QStringLiteral("Starting download of %1 >> %2").arg(entry.md5, path));

    struct State
    {
        QCryptographicHash hash { QCryptographicHash::Md5 };
        qint64 written = 0;
        QString refusal;
    };
    auto state = std::make_shared<State>();
    // Bytes are counted before they are written: with entry.size 1000 and 900 written, a block of
    // 101 bytes is refused. The refusal is set before abort(), because abort() can emit finished
    // and so enter this function again, where the first test stops it.
    const auto drain = [reply, file, state, entry] {
        if (!state->refusal.isEmpty())
            return;
        const QByteArray data = reply->readAll();
        if (state->written + data.size() > entry.size) {
            state->refusal = QStringLiteral("more bytes than the channel names");
            reply->abort();
            return;
        }
        if (file->write(data) != data.size()) {
            state->refusal = QStringLiteral("write failed: %1").arg(file->errorString());
            reply->abort();
            return;
        }
        state->hash.addData(data);
        state->written += data.size();
    };
    connect(reply, &QNetworkReply::readyRead, this, drain);
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, state, entry, path, drain] {
        // Takes in what arrived since the last readyRead, before the file is closed and the digest
        // is taken.
        drain();
        file->close();
        const QString md5 = QString::fromLatin1(state->hash.result().toHex());
        log().trace(QStringLiteral("Finished download of %1 > %2").arg(md5, path));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The first cause wins, so a refusal is not masked by the network error that its own
        // abort() produces.
        QString problem = state->refusal;
        if (problem.isEmpty() && reply->error() != QNetworkReply::NoError)
            problem = QStringLiteral("network error %1").arg(int(reply->error()));
        else if (problem.isEmpty() && status != 200)
            problem = QStringLiteral("status %1").arg(status);
        else if (problem.isEmpty()
            && (state->written != entry.size || md5.compare(entry.md5, Qt::CaseInsensitive) != 0))
            problem = QStringLiteral("%1 bytes with MD5 %2, expected %3 with %4")
                          .arg(state->written)
                          .arg(md5)
                          .arg(entry.size)
                          .arg(entry.md5);
        // Success and failure both add the full entry, so progress moves file by file and the
        // transfer that ends last calls complete().
        m_completed += entryCount(entry);
        if (!problem.isEmpty()) {
            // Never leave a file that an install could take for the real one.
            log().warn(QStringLiteral("Download of %1 failed: %2").arg(path, problem));
            QFile::remove(path);
            m_failed += entryCount(entry);
        }
        emit downloadProgress(m_completed, m_total);
        reply->deleteLater();
        if (m_downloading && m_completed == m_total)
            complete(m_pending);
    });
}

void UpdateWorker::complete(const Hftp::Channel &channel)
{
    // The state is settled before the signal goes out, so a slot called directly from it can
    // already start an update or another download. m_lastChannel is stored after a failure too;
    // m_downloaded tells whether it counts.
    m_downloading = false;
    const Error error = m_failed.count == 0
        ? Error()
        : Error(Error::UnkownError,
            QStringLiteral("Unable to download all required files. %1 error").arg(m_failed.count));
    m_lastChannel = channel;
    m_downloaded = error.code() == Error::NoError;
    emit downloadCompleted(channel, error);
}

// Hashes both files from disk again. A link, a folder or a missing file fails just like a wrong
// MD5.
Error UpdateWorker::verifiedForInstall() const
{
    if (!m_downloaded)
        return Error(Error::InvalidState, QStringLiteral("No update downloaded"));
    for (const Hftp::ChannelEntry *entry : { &m_lastChannel.pcBin, &m_lastChannel.pcScript }) {
        const QString path = m_folder + QLatin1Char('/') + entry->name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile() || !updatefiles::matches(path, *entry))
            return Error(
                Error::DataChanged, QStringLiteral("Update file %1 does not match its MD5").arg(path));
    }
    return Error();
}

void UpdateWorker::start_update()
{
    log().trace(QStringLiteral("Starting update : %1").arg(m_lastChannel.version));
    // The files are checked once more right before they run: the folder is
    // private, but a file may have been cut or replaced since the download.
    const Error problem = verifiedForInstall();
    if (problem.code() != Error::NoError) {
        log().warn(QStringLiteral("Update not installed: %1").arg(problem.message()));
        // After a mismatch a new start_download() has to succeed first, whereas a failed launch
        // below keeps the flag, so start_update() can be tried again.
        m_downloaded = false;
        emit installFailed(problem);
        return;
    }
    const std::shared_ptr<platform::ProgramLauncher> launcher
        = m_config.launcher ? m_config.launcher : platform::ProgramLauncher::system();
    QString why;
    // The shell gets the script as its first argument, so the script sees the installer path as
    // $1.
    if (!launcher->launch(m_config.shell, { m_scriptPath, m_installerPath }, m_folder, &why)) {
        log().warn(QStringLiteral("Unable to start the update script %1: %2").arg(m_scriptPath, why));
        emit installFailed(
            Error(Error::CannotCreate, QStringLiteral("Unable to start the update: %1").arg(why)));
        return;
    }
    log().trace(QStringLiteral("Started %1").arg(m_scriptPath));
    // A configured quit runs right here in the worker's thread. The default is queued to the
    // application object, so it runs in that object's thread.
    if (m_config.quit)
        m_config.quit();
    else
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
