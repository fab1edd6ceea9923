#include "downloadtask.h"

#include "curltransfer.h"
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

#include <atomic>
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
// A partial file is hashed again in blocks of the body's batches: one hand-over to the digest each.
constexpr qint64 RehashBlock = 256 * 1024;
// Body pieces are written and handed to the digest thread in batches this
// big: one write, one hand-over and one wake-up for many of curl's 16 KiB pieces.
constexpr int WriteBatch = 256 * 1024;
// Write failures in a row after which a volume with room is given up on too
// (a read-only or failing disk would otherwise stall the download for ever).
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
// truncated; with exclusive, only a file it creates. Never through a link.
// 0, or the errno of the failure: error texts are translated, so only the
// number can tell a name that is too long from a full disk.
int openTarget(QFile &file, const QString &path, bool exclusive)
{
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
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

// What the transfer thread needs while the body streams: its own handle of
// the target, the digest, and the checks of the reply's start and length.
// The task reads it back only after the transfer ended.
struct DownloadTask::Stream
{
    ~Stream()
    {
        if (fd >= 0)
            ::close(fd);
    }

    CurlTransfer::BodyMode accept(int status, const CurlTransfer::Headers &headers);
    // pausing: the transfer waits for its budget after this piece, so the piece goes to the file now.
    CurlTransfer::BodyResult write(const char *data, qint64 size, bool pausing);
    // Writes the bytes taken but not yet in the file, then hands them to the digest.
    CurlTransfer::BodyResult writePending();
    // Once the transfer ended: what is still pending goes to the file if it can.
    void finish();

    int fd = -1;
    QString path;
    qint64 size = 0;
    std::shared_ptr<Md5Pipe> digest;
    // In the file and the digest; a true prefix of the body.
    std::atomic<qint64> bytesWritten { 0 };
    // Taken from the transfer: those written and those pending.
    std::atomic<qint64> bytesTaken { 0 };
    qint64 resumeOffset = 0;
    Error ownError;
    bool skipBody = false;
    bool overrun = false;
    bool restartWanted = false;
    int writeFailures = 0; // in a row; the transfer pauses between them
    QByteArray pending; // taken, not yet in the file
};

void DownloadTask::Stream::finish()
{
    if (pending.isEmpty())
        return;
    // No later offer of these bytes: what cannot be written now is fetched again by a resume.
    if (writePending() != CurlTransfer::BodyResult::Taken)
        pending.clear();
    bytesTaken = bytesWritten.load();
}

CurlTransfer::BodyMode DownloadTask::Stream::accept(int status, const CurlTransfer::Headers &headers)
{
    if (status != 200 && status != 206) {
        // An error page is no file content, and a success that carries no
        // file must not pass the checks with nothing written.
        if (status >= 200 && status < 300)
            ownError = Error(
                Error::InvalidState, QStringLiteral("Unexpected status %1 for a download").arg(status));
        skipBody = true;
        return CurlTransfer::BodyMode::Collect;
    }
    if (resumeOffset > 0 && status == 200) {
        // The whole file comes again: the partial data must not stay in front of it.
        hftpr().warn(QStringLiteral("Range ignored, writing %1 from byte 0").arg(path));
        if (::ftruncate(fd, 0) != 0) {
            ownError = Error(Error::CannotCreate, errnoText(errno));
            skipBody = true;
            return CurlTransfer::BodyMode::Stop;
        }
        pending.clear();
        digest->reset();
        bytesWritten = 0;
        bytesTaken = 0;
        resumeOffset = 0;
    } else if (resumeOffset > 0) {
        static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
        QString header;
        for (const auto &pair : headers) {
            if (pair.first.compare("Content-Range", Qt::CaseInsensitive) == 0)
                header = QString::fromLatin1(pair.second).trimmed();
        }
        const QRegularExpressionMatch match = range.match(header);
        if (!match.hasMatch() || match.captured(1).toLongLong() != resumeOffset) {
            hftpr().warn(QStringLiteral("Unexpected range \"%1\" for a resume of %2 at %3")
                             .arg(header, path)
                             .arg(resumeOffset));
            ownError = Error(Error::InvalidState,
                QStringLiteral("Unexpected range %1 for a resume at %2").arg(header).arg(resumeOffset));
            restartWanted = true;
            skipBody = true;
            return CurlTransfer::BodyMode::Stop;
        }
    }
    return CurlTransfer::BodyMode::Accept;
}

CurlTransfer::BodyResult DownloadTask::Stream::write(const char *data, qint64 length, bool pausing)
{
    const qint64 start = bytesTaken.load();
    if (start + length > size + SpaceMargin) {
        // Past the room the free-space check asked for: a body without end must not fill the volume.
        hftpr().warn(QStringLiteral("Download of %1 runs past its size %2, aborting").arg(path).arg(size));
        ownError
            = Error(Error::InvalidState, QStringLiteral("Size diff %1 != %2").arg(start + length).arg(size));
        overrun = true;
        skipBody = true;
        return CurlTransfer::BodyResult::Stop;
    }
    const int before = pending.size();
    if (pending.isEmpty())
        pending.reserve(qMax<qint64>(WriteBatch, length));
    pending.append(data, int(length));
    bytesTaken = start + length;
    // The last piece of the file is written at once: the checks come right after it.
    if (pending.size() < WriteBatch && start + length < size && !pausing)
        return CurlTransfer::BodyResult::Taken;
    const CurlTransfer::BodyResult result = writePending();
    if (result == CurlTransfer::BodyResult::Later) {
        // Curl offers this piece again; the ones before it stay pending.
        pending.truncate(before);
        bytesTaken = start;
    }
    return result;
}

CurlTransfer::BodyResult DownloadTask::Stream::writePending()
{
    const qint64 start = bytesWritten.load();
    const qint64 length = pending.size();
    // Whatever reached the file is in the digest, so a resume can trust it.
    const auto keep = [&](qint64 done) {
        if (done <= 0) {
            pending.clear();
            return;
        }
        if (done == length) {
            // Shared, not copied: the digest thread holds the only reference once this one is dropped.
            digest->addData(pending);
        } else {
            digest->addData(pending.left(int(done)));
        }
        pending = QByteArray();
        bytesWritten = start + done;
    };
    qint64 done = 0;
    while (done < length) {
        const qint64 left = length - done;
        const ssize_t n = ::pwrite(fd, pending.constData() + done, size_t(left), off_t(start + done));
        if (n == left) {
            done += n;
            break;
        }
        if (n > 0) {
            // The next write says whether the disk is full.
            hftpr().warn(QStringLiteral("Unable to write all %1 != %2 for %3").arg(n).arg(left).arg(path));
            done += n;
            writeFailures = 0;
            continue;
        }
        const int err = n < 0 ? errno : ENOSPC;
        if (err == EINTR)
            continue;
        ++writeFailures;
        if (writeFailures > 20) {
            const qint64 free = freeSpace(path);
            const qint64 required = size + SpaceMargin;
            if (free != -1 && free < required) {
                hftpr().warn(QStringLiteral("20 consecutive write errors. Aborting [%1] [%2 < %3]")
                                 .arg(errnoText(err))
                                 .arg(free)
                                 .arg(required));
                ownError = Error(Error::NoSpaceOnDevice, QString());
                keep(done);
                bytesTaken = bytesWritten.load();
                return CurlTransfer::BodyResult::Stop;
            }
        }
        if (writeFailures >= MaxWriteFailures) {
            hftpr().warn(QStringLiteral("%1 consecutive write errors, giving up [%2]")
                             .arg(writeFailures)
                             .arg(errnoText(err)));
            ownError = Error(Error::CannotCreate, errnoText(err));
            keep(done);
            bytesTaken = bytesWritten.load();
            return CurlTransfer::BodyResult::Stop;
        }
        if (writeFailures % 10 == 1)
            hftpr().warn(
                QStringLiteral("%1 consecutive write errors. [%2]").arg(writeFailures).arg(errnoText(err)));
        // The same bytes are written again shortly, at the same place.
        return CurlTransfer::BodyResult::Later;
    }
    writeFailures = 0;
    keep(done);
    return CurlTransfer::BodyResult::Taken;
}

const QString DownloadTask::TemporarySuffix = QStringLiteral(".harvoboxdownload");

DownloadTask::DownloadTask(const QString &remotePath, const FileMetaData &file, int options,
    const ServerPath &target, HNetworkAccessManager *access, DownloadThrottle *throttle, QObject *parent)
    : NetworkRequest(target, access, parent, 2, throttle)
    , m_throttle(throttle)
    , m_file(file)
    , m_targetPath(file.localPath)
    , m_options(options)
    , m_remotePath(remotePath)
    , m_digest(std::make_shared<Md5Pipe>())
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
    setError(error);
    return lastError();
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

bool DownloadTask::ownsTarget() const
{
    return m_targetPath.endsWith(TemporarySuffix) || m_createdTarget;
}

Error DownloadTask::prepareTarget()
{
    if (m_target.isOpen())
        m_target.close();
    m_replyChecked = false;
    m_skipBody = false;
    m_overrun = false;
    m_stream.reset();
    for (;;) {
        bool exists = pathExists(m_targetPath);
        if (exists && !ownsTarget()) {
            // Someone else's file: neither resumed, emptied nor removed.
            hftpr().warn(
                QStringLiteral("Not downloading over %1: it is no download's own file").arg(m_targetPath));
            return fail(Error(Error::AlreadyExists, QStringLiteral("%1 exists").arg(m_targetPath)));
        }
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

        const bool exclusive = !ownsTarget();
        const int openError = openTarget(m_target, m_targetPath, exclusive);
        if (openError == 0 && exclusive)
            m_createdTarget = true;
        if (openError == EEXIST && exclusive) {
            hftpr().warn(QStringLiteral("Not downloading over %1: it appeared meanwhile").arg(m_targetPath));
            return fail(Error(Error::AlreadyExists, QStringLiteral("%1 exists").arg(m_targetPath)));
        }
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
            QMetaObject::invokeMethod(this, &DownloadTask::prepareDownload, Qt::QueuedConnection);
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
        m_digest->addData(block);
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
    auto stream = std::make_shared<Stream>();
    stream->fd = ::fcntl(m_target.handle(), F_DUPFD_CLOEXEC, 0);
    if (stream->fd < 0)
        return fail(Error(Error::CannotCreate, errnoText(errno)));
    stream->path = m_targetPath;
    stream->size = m_file.size;
    stream->digest = m_digest;
    stream->bytesWritten = m_bytesWritten;
    stream->bytesTaken = m_bytesWritten;
    stream->resumeOffset = offset;
    m_stream = stream;
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->onResponse = [stream](int status, const CurlTransfer::Headers &headers) {
        return stream->accept(status, headers);
    };
    // The transfer owns this callback: a plain pointer back to it makes no cycle.
    CurlTransfer *t = transfer.get();
    transfer->onBody = [stream, t](const char *data, size_t size) {
        const bool pausing = t->throttled && t->allowance.load() <= qint64(size);
        return stream->write(data, qint64(size), pausing);
    };
    return getTransferWithToken(request, transfer);
}

void DownloadTask::absorbStream()
{
    const std::shared_ptr<Stream> stream = std::exchange(m_stream, nullptr);
    if (!stream)
        return;
    stream->finish();
    m_bytesWritten = stream->bytesWritten.load();
    m_resumeOffset = stream->resumeOffset;
    m_skipBody = stream->skipBody;
    m_overrun = stream->overrun;
    m_restartWanted = m_restartWanted || stream->restartWanted;
    if (stream->ownError.code() != Error::NoError)
        m_ownError = stream->ownError;
    // The thread wrote through its own handle: the task's file continues at the end of the data.
    if (m_target.isOpen())
        m_target.seek(m_bytesWritten);
}

void DownloadTask::transferProgress(const CurlTransfer &transfer)
{
    Q_UNUSED(transfer)
    if (m_stream)
        emit progress(m_stream->bytesTaken.load(), m_file.size);
}

void DownloadTask::parseData(QByteArray data)
{
    // The body went to the file as it streamed; a reply that brought none is a file already complete.
    Q_UNUSED(data)
    absorbStream();
    if (m_skipBody)
        return;
    emit progress(m_bytesWritten, m_file.size);
    runChecks();
}

void DownloadTask::runChecks()
{
    // Nothing of an older, longer file may outlive this download.
    if (m_target.isOpen() && m_target.size() > m_target.pos())
        m_target.resize(m_target.pos());
    m_target.close();
    const QString digest = QString::fromLatin1(m_digest->hex());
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
    if (!ownsTarget()) {
        hftpr().warn(
            QStringLiteral("Keeping %1 after %2: it is no download's own file").arg(m_targetPath, why));
        return;
    }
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
    absorbStream();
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
    m_digest->reset();
    m_bytesWritten = 0;
    const Error started = start();
    if (started.code() != Error::NoError) {
        hftpr().warn(QStringLiteral("Error restarting..."));
        finish();
    }
}

} // namespace Hftp
