#include "downloadtask.h"

#include "downloadthrottle.h"
#include "filesystem.h"
#include "logger.h"
#include "sizeutils.h"
#include "timeutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkReply>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Hftp {

namespace {

const hlog::Logger &hftpr()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HFTPR"));
    return log;
}

constexpr qint64 SpaceMargin = 10485760;
constexpr qint64 RehashBlock = 65536;
constexpr qint64 ReadBuffer = 4 << 20;
// Small network chunks are gathered into writes of this size.
constexpr int WriteBatch = 1 << 20;
// Write failures in a row after which a volume with room is given up on too
// (a read-only or failing disk would otherwise block the thread for ever).
constexpr int MaxWriteFailures = 100;

QMutex &probeMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<qint64(const QString &)> &probeFunction()
{
    static std::function<qint64(const QString &)> probe;
    return probe;
}

qint64 freeSpace(const QString &path)
{
    std::function<qint64(const QString &)> probe;
    {
        QMutexLocker lock(&probeMutex());
        probe = probeFunction();
    }
    return probe ? probe(path) : freeDiskSpace(path);
}

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QString();
}

bool removeFile(const QString &path)
{
    return QFile::remove(path) || deletePath(path) || !pathExists(path);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Opens path for reading and writing, created when missing and never
// truncated. 0, or the errno of the failure: error texts are translated, so
// only the number can tell a name that is too long from a full disk.
int openTarget(QFile &file, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return EBADF;
    }
    return 0;
}

} // namespace

const QString DownloadTask::TemporarySuffix = QStringLiteral(".harvoboxdownload");

DownloadTask::DownloadTask(const QString &remotePath, const FileMetaData &file, int options,
    const ServerPath &target, HNetworkAccessManager *access, DownloadThrottle *throttle, QObject *parent)
    : NetworkRequest(target, access, parent, 2, throttle)
    , m_throttle(throttle)
    , m_file(file)
    , m_targetPath(file.localPath)
    , m_options(options)
    , m_remotePath(remotePath)
{
}

DownloadTask::~DownloadTask()
{
    if (m_target.isOpen())
        m_target.close();
}

void DownloadTask::setFreeSpaceProbe(std::function<qint64(const QString &)> probe)
{
    QMutexLocker lock(&probeMutex());
    probeFunction() = std::move(probe);
}

QString DownloadTask::remoteDescriptionPath() const
{
    return m_remotePath.isEmpty() ? m_file.remotePath(target()) : m_remotePath;
}

QString DownloadTask::description() const
{
    return QStringLiteral("Download %1").arg(remoteDescriptionPath());
}

Error DownloadTask::fail(const Error &error)
{
    return setError(error);
}

Error DownloadTask::start()
{
    if (hasRequestInFlight())
        return fail(Error(Error::AlreadyStarted, QString()));
    // Names come from the service: never let one climb out of its folder.
    if (m_targetPath.isEmpty() || m_targetPath.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        return fail(
            Error(Error::InvalidRequest, QStringLiteral("Refusing download target %1").arg(m_targetPath)));
    }
    setTimeout(60);
    return prepareTarget();
}

Error DownloadTask::prepareTarget()
{
    if (m_target.isOpen())
        m_target.close();
    m_replyChecked = false;
    m_skipBody = false;
    m_overrun = false;
    m_pending.clear();
    for (;;) {
        bool exists = pathExists(m_targetPath);
        if (exists && (m_options & FromStart)) {
            if (!removeFile(m_targetPath)) {
                hftpr().warn(QStringLiteral("Unable to remove tmp obj before dl %1").arg(m_targetPath));
                return fail(Error(Error::AlreadyExists, QString()));
            }
            hftpr().trace(QStringLiteral("Cleared previous version %1").arg(m_targetPath));
            exists = false;
        }
        const QString folder = folderOf(m_targetPath);
        // A sync folder that went away (renamed, its drive unmounted) is never
        // made anew by a download: an empty one would pass for all files deleted.
        const QString syncRoot = syncRootPath();
        if (!exists && !syncRoot.isEmpty() && folder.startsWith(syncRoot)
            && (folder.size() == syncRoot.size() || folder.at(syncRoot.size()) == QLatin1Char('/'))
            && !QFileInfo(syncRoot).isDir()) {
            hftpr().warn(QStringLiteral("The sync folder %1 is missing; not downloading %2")
                             .arg(syncRoot, m_targetPath));
            return fail(
                Error(Error::DoesNotExist, QStringLiteral("The sync folder %1 is missing").arg(syncRoot)));
        }
        if (!exists && !folder.isEmpty() && !pathExists(folder) && !makePath(folder))
            hftpr().warn(QStringLiteral("unable to create folder %1").arg(folder));

        bool clearAfterOpen = false;
        const qint64 existing = exists ? QFileInfo(m_targetPath).size() : 0;
        if (exists && existing > m_file.size) {
            if (removeFile(m_targetPath)) {
                hftpr().trace(QStringLiteral("Cleared previous invalid version %1").arg(m_targetPath));
            } else {
                hftpr().warn(
                    QStringLiteral("Unable to remove invalid previous version of file : %1 > %2 for %3")
                        .arg(existing)
                        .arg(m_file.size)
                        .arg(m_targetPath));
                // Its bytes are no prefix of this file: emptied below instead.
                clearAfterOpen = true;
            }
            exists = false;
            m_options &= ~FromStart;
        }

        const qint64 free = freeSpace(m_targetPath);
        const qint64 required = m_file.size + SpaceMargin;
        if (free != -1 && free < required) {
            hftpr().warn(QStringLiteral("Filesystem only has %1 left. Download [%2][%3] requires at least %4")
                             .arg(formatBytes(free), m_targetPath,
                                 m_targetPath.section(QLatin1Char('/'), 0, 2), formatBytes(required)));
            return fail(Error(Error::NoSpaceOnDevice, QString()));
        }

        const int openError = openTarget(m_target, m_targetPath);
        if (openError != 0) {
            const QString text = errnoText(openError);
            hftpr().trace(QStringLiteral("Error creating file %1").arg(text));
            if (openError == ENAMETOOLONG && m_targetPath.endsWith(TemporarySuffix) && !m_suffixChopped) {
                hftpr().trace(QStringLiteral("Error : %1").arg(text));
                const QString chopped = m_targetPath.chopped(TemporarySuffix.size());
                hftpr().warn(QStringLiteral("chopping dl-suffix due to filename too long error %1 %2")
                                 .arg(m_targetPath.size())
                                 .arg(chopped.size()));
                // A file already at the final name is the user's: the data goes to
                // a short stand-in and replaces it only once it passed its checks.
                const QByteArray key
                    = QCryptographicHash::hash(chopped.toUtf8(), QCryptographicHash::Md5).toHex().left(16);
                m_finalPath = chopped;
                m_targetPath
                    = folderOf(chopped) + QStringLiteral("/.") + QString::fromLatin1(key) + TemporarySuffix;
                m_suffixChopped = true;
                m_file.localPath = chopped;
                continue;
            }
            hftpr().trace(QStringLiteral("Unable to create file: %1 [%2]").arg(m_targetPath, text));
            if (openError == EACCES)
                return fail(Error(Error::PermissionDenied, QString()));
            if (openError == ENOSPC)
                return fail(Error(Error::NoSpaceOnDevice, QString()));
            hftpr().warn(
                QStringLiteral("Unable to prepare tmp obj before dl %1 [%2]").arg(m_targetPath, text));
            return fail(Error(Error::CannotCreate, text));
        }
        if (clearAfterOpen && !m_target.resize(0)) {
            const QString text = m_target.errorString();
            m_target.close();
            return fail(Error(Error::CannotCreate, text));
        }

        m_bytesWritten = 0;
        if (exists && !(m_options & FromStart)) {
            QMetaObject::invokeMethod(this, "prepareDownload", Qt::QueuedConnection);
            return Error();
        }
        return sendDownloadRequest(0);
    }
}

void DownloadTask::prepareDownload()
{
    while (!isCancelled() && !m_target.atEnd()) {
        const QByteArray block = m_target.read(RehashBlock);
        if (block.isEmpty())
            break;
        m_digest.addData(block);
        m_bytesWritten += block.size();
        emit progress(m_bytesWritten, m_file.size);
        QCoreApplication::processEvents();
    }
    if (isCancelled()) {
        hftpr().warn(QStringLiteral("Aborted while preparing download"));
        m_target.close();
        setErrorCode(Error::Cancelled);
        finish();
        return;
    }
    const qint64 position = m_target.pos();
    if (position == m_file.size) {
        parseData(QByteArray());
        finish();
        return;
    }
    const Error sent = sendDownloadRequest(position);
    if (sent.code() != Error::NoError) {
        hftpr().warn(QStringLiteral("Unable to start request @ %1 : %2").arg(position).arg(sent.message()));
        m_target.close();
        setError(sent);
        finish();
    }
}

Error DownloadTask::sendDownloadRequest(qint64 offset)
{
    m_resumeOffset = offset;
    m_replyChecked = false;
    m_skipBody = false;
    const QHash<QString, QString> query {
        { QStringLiteral("mode"), QStringLiteral("bin") },
        { QStringLiteral("revision"), QString::number(m_file.revision) },
    };
    const QString path
        = m_remotePath.isEmpty() ? QLatin1Char('/') + username() + m_file.remotePath(target()) : m_remotePath;
    QNetworkRequest request = makeRequest(path, query, true);
    if (offset > 0) {
        request.setRawHeader("Range",
            QByteArray("bytes=") + QByteArray::number(offset) + '-' + QByteArray::number(m_file.size - 1));
        hftpr().trace(QStringLiteral("resuming %1 @ %2").arg(path).arg(offset));
    }
    return getWithToken(request);
}

bool DownloadTask::acceptReplyStart()
{
    if (m_replyChecked)
        return !m_skipBody;
    m_replyChecked = true;
    QNetworkReply *reply = currentReply();
    if (!reply)
        return true;
    // Bounded, so a disk slower than the network holds the transfer back
    // instead of piling the file up in memory.
    if (reply->readBufferSize() == 0 || reply->readBufferSize() > ReadBuffer)
        reply->setReadBufferSize(ReadBuffer);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 && status != 206) {
        // An error page is no file content, and a success that carries no
        // file must not pass the checks with nothing written.
        if (status >= 200 && status < 300)
            m_ownError = Error(
                Error::InvalidState, QStringLiteral("Unexpected status %1 for a download").arg(status));
        m_skipBody = true;
        return false;
    }
    if (m_resumeOffset > 0 && status == 200) {
        // The whole file comes again: the partial data must not stay in front of it.
        hftpr().warn(QStringLiteral("Range ignored, writing %1 from byte 0").arg(m_targetPath));
        if (!m_target.resize(0) || !m_target.seek(0)) {
            m_ownError = Error(Error::CannotCreate, m_target.errorString());
            m_skipBody = true;
            stopReply();
            return false;
        }
        m_digest.reset();
        m_bytesWritten = 0;
        m_resumeOffset = 0;
    } else if (m_resumeOffset > 0) {
        static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
        const QString header = QString::fromLatin1(reply->rawHeader("Content-Range")).trimmed();
        const QRegularExpressionMatch match = range.match(header);
        if (!match.hasMatch() || match.captured(1).toLongLong() != m_resumeOffset) {
            hftpr().warn(QStringLiteral("Unexpected range \"%1\" for a resume of %2 at %3")
                             .arg(header, m_targetPath)
                             .arg(m_resumeOffset));
            m_ownError = Error(Error::InvalidState,
                QStringLiteral("Unexpected range %1 for a resume at %2").arg(header).arg(m_resumeOffset));
            m_restartWanted = true;
            m_skipBody = true;
            stopReply();
            return false;
        }
    }
    return true;
}

void DownloadTask::addData(QByteArray data)
{
    if (!acceptReplyStart() || data.isEmpty())
        return;
    const qint64 arrived = m_bytesWritten + m_pending.size() + data.size();
    if (arrived > m_file.size + SpaceMargin) {
        // Past the room the free-space check asked for: a body without end must not fill the volume.
        hftpr().warn(QStringLiteral("Download of %1 runs past its size %2, aborting")
                         .arg(m_targetPath)
                         .arg(m_file.size));
        m_ownError
            = Error(Error::InvalidState, QStringLiteral("Size diff %1 != %2").arg(arrived).arg(m_file.size));
        m_overrun = true;
        m_skipBody = true;
        m_pending.clear();
        stopReply();
        return;
    }
    if (m_pending.isEmpty() && data.size() >= WriteBatch) {
        writePiece(data);
        return;
    }
    if (m_pending.isEmpty()) {
        // No more than the file still needs: a batch buffer for every small
        // file would leave each thread's heap holding megabytes it no longer uses.
        const qint64 rest = qBound<qint64>(0, m_file.size - m_bytesWritten, WriteBatch);
        m_pending.reserve(int(rest) + data.size());
    }
    m_pending.append(data);
    // A slow transfer still shows its progress while the batch fills.
    if (m_pending.size() >= WriteBatch)
        flushPending();
    else
        emit progress(m_bytesWritten + m_pending.size(), m_file.size);
}

bool DownloadTask::flushPending()
{
    if (m_pending.isEmpty())
        return true;
    QByteArray piece;
    piece.swap(m_pending);
    return writePiece(piece);
}

bool DownloadTask::writePiece(const QByteArray &piece)
{
    qint64 done = 0;
    int failures = 0;
    while (done < piece.size()) {
        const qint64 left = piece.size() - done;
        const qint64 n = m_target.write(piece.constData() + done, left);
        if (n == left) {
            m_bytesWritten += n;
            m_digest.addData(done == 0 ? piece : piece.mid(int(done)));
            emit progress(m_bytesWritten, m_file.size);
            return true;
        }
        if (n > 0) {
            hftpr().warn(
                QStringLiteral("Unable to write all %1 != %2 for %3").arg(n).arg(left).arg(m_targetPath));
            m_bytesWritten += n;
            m_digest.addData(piece.mid(int(done), int(n)));
            done += n;
            failures = 0;
            sleepMs(5);
            continue;
        }
        const int err = errno;
        ++failures;
        if (failures > 20) {
            const qint64 free = freeSpace(m_targetPath);
            const qint64 required = m_file.size + SpaceMargin;
            if (free != -1 && free < required) {
                hftpr().warn(QStringLiteral("20 consecutive write errors. Aborting [%1] [%2 < %3]")
                                 .arg(errnoText(err))
                                 .arg(free)
                                 .arg(required));
                m_ownError = Error(Error::NoSpaceOnDevice, QString());
                stopReply();
                return false;
            }
        }
        if (failures >= MaxWriteFailures) {
            hftpr().warn(QStringLiteral("%1 consecutive write errors, giving up [%2]")
                             .arg(failures)
                             .arg(errnoText(err)));
            m_ownError = Error(Error::CannotCreate, errnoText(err));
            stopReply();
            return false;
        }
        if (failures % 10 == 1)
            hftpr().warn(
                QStringLiteral("%1 consecutive write errors. [%2]").arg(failures).arg(errnoText(err)));
        sleepMs(5);
    }
    return true;
}

void DownloadTask::parseData(QByteArray data)
{
    if (!acceptReplyStart())
        return;
    // The rest of a finished reply is read whole, past the limit: later periods make up for it.
    if (m_throttle)
        m_throttle->charge(data.size());
    m_pending.append(data);
    if (!flushPending()) {
        m_target.close();
        return;
    }
    emit progress(m_bytesWritten, m_file.size);
    runChecks();
}

void DownloadTask::runChecks()
{
    // Nothing of an older, longer file may outlive this download.
    if (m_target.isOpen() && m_target.size() > m_target.pos())
        m_target.resize(m_target.pos());
    m_target.close();
    const QString digest = QString::fromLatin1(m_digest.hex());
    const QString expected = m_file.checksum.toLower();
    const qint64 modified = QFileInfo(m_targetPath).lastModified().toSecsSinceEpoch();

    if (m_bytesWritten == m_file.size) {
        if (digest != expected && m_resumeOffset != 0) {
            setErrorCode(Error::PartialTransferChecksumFail);
        } else if (digest != expected) {
            setError(Error(Error::FullTransferChecksumFail,
                QStringLiteral("Checksum diff %1 != %2").arg(digest, expected)));
        } else if (modified != qint64(m_file.modified)) {
            setModifiedTime();
        }
    } else if (digest == expected) {
        hftpr().warn(QStringLiteral("Size diff, but checksum match %1 != %2 :: %3 is the correct answer")
                         .arg(m_bytesWritten)
                         .arg(m_file.size)
                         .arg(digest));
        setModifiedTime();
    } else {
        hftpr().warn(
            QStringLiteral("Invalid download size actual: %1 != expected: %2 and checksum a: %3 != e: %4")
                .arg(m_bytesWritten)
                .arg(m_file.size)
                .arg(digest, expected));
        setError(Error(
            Error::InvalidState, QStringLiteral("Size diff %1 != %2").arg(m_bytesWritten).arg(m_file.size)));
    }

    if (lastError().code() == Error::NoError && !m_finalPath.isEmpty())
        moveIntoPlace();
    if (lastError().code() == Error::NoError)
        return;
    if (m_target.isOpen())
        m_target.close();
    if (m_options & KeepOnFailure)
        hftpr().trace(
            QStringLiteral("Keeping %1 after a failed check : %2").arg(m_targetPath, errorMessage()));
    else
        removeTarget(QStringLiteral("error1"));
}

void DownloadTask::setModifiedTime()
{
    m_target.setFileName(QFileInfo(m_targetPath).absoluteFilePath());
    if (!m_target.isOpen() && !m_target.open(QIODevice::ReadWrite)) {
        hftpr().warn(QStringLiteral("File closed and unable to open %1 => %2")
                         .arg(m_target.fileName(), m_target.errorString()));
        setError(Error(Error::UnkownError, m_target.errorString()));
        return;
    }
    bool set = false;
    for (int i = 0; i < 6 && !set; ++i) {
        set = setOpenFileModifiedTime(m_target, m_file.modified);
        if (!set)
            sleepMs(10);
    }
    if (!set) {
        hftpr().warn(QStringLiteral("unable to set modified date to %1")
                         .arg(QDateTime::fromSecsSinceEpoch(m_file.modified, Qt::UTC).toString(Qt::ISODate)));
    }
    m_target.close();
}

bool DownloadTask::moveIntoPlace()
{
    // Replaces the final name in one step, so it holds either the old file or the whole new one.
    if (std::rename(QFile::encodeName(m_targetPath).constData(), QFile::encodeName(m_finalPath).constData())
        != 0) {
        const QString text = errnoText(errno);
        hftpr().warn(QStringLiteral("Unable to move %1 to %2 : %3").arg(m_targetPath, m_finalPath, text));
        setError(Error(Error::CannotCreate, text));
        return false;
    }
    m_targetPath = m_finalPath;
    m_finalPath.clear();
    return true;
}

void DownloadTask::removeTarget(const QString &why)
{
    if (removeFile(m_targetPath)) {
        hftpr().trace(QStringLiteral("Removed file after %1 %2 : %3").arg(why, m_targetPath, errorMessage()));
    } else if (why == QLatin1String("error1")) {
        hftpr().warn(QStringLiteral("Unable to remove file after invalid dl %1").arg(m_targetPath));
    } else {
        hftpr().warn(QStringLiteral("Unable to remove downloaded data after error %1 %2")
                         .arg(m_targetPath, errorMessage()));
    }
}

void DownloadTask::afterReply()
{
    // What arrived before a failure stays on disk for the next attempt.
    if (!m_skipBody && m_target.isOpen())
        flushPending();
    m_pending.clear();
    // A resume the service cannot serve: the partial data does not fit the file.
    if (httpStatus() == 416 && m_resumeOffset > 0)
        m_restartWanted = true;
    if (m_ownError.code() != Error::NoError) {
        setError(m_ownError);
        if (m_overrun) {
            if (m_target.isOpen())
                m_target.close();
            removeTarget(QStringLiteral("error2"));
        }
    } else if (lastError().code() == Error::DoesNotExist && pathExists(m_targetPath)) {
        if (m_target.isOpen())
            m_target.close();
        removeTarget(QStringLiteral("error2"));
    }
    if (lastError().code() != Error::NoError && m_target.isOpen())
        m_target.close();
}

bool DownloadTask::retry()
{
    const Error::ErrorType code = lastError().code();
    if (code == Error::PartialTransferChecksumFail || (m_restartWanted && !m_restartedFromZero)) {
        m_options |= FromStart;
        m_restartedFromZero = true;
        return true;
    }
    return NetworkRequest::retry();
}

void DownloadTask::prepareRetry()
{
    NetworkRequest::prepareRetry();
    m_ownError = Error();
    m_restartWanted = false;
    m_digest.reset();
    m_bytesWritten = 0;
    const Error started = start();
    if (started.code() != Error::NoError) {
        hftpr().warn(QStringLiteral("Error restarting..."));
        finish();
    }
}

} // namespace Hftp
