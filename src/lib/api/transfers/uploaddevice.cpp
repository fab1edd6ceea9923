/*
 * Feeds an upload from a local file at the pace RateController allows. The constructor registers
 * the device with the limiter and counts its path in the guard; the destructor undoes both.
 * readData checks the guard, caps the request at the declared size and asks for a grant before it
 * touches the file. After a refusal it returns 0, and a later tick posts announceRead, whose
 * readyRead makes the consumer try again.
 */
#include "uploaddevice.h"

#include "filesystem.h"
#include "logger.h"
#include "ratecontroller.h"
#include "timeutils.h"

#include <QHash>
#include <QMutex>

namespace Hftp {

namespace {

const hlog::Logger &hud()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HUD"));
    return log;
}

// Paths being uploaded, counted: a retry may open a second device on a path
// before the first one is gone.
struct Guard
{
    QMutex mutex;
    QHash<QString, int> paths;
};

Guard &guard()
{
    static Guard g;
    return g;
}

} // namespace

UploadDevice::UploadDevice(const QString &path, qint64 declaredSize, RateController *limiter)
    : m_declaredSize(declaredSize)
    , m_limiter(limiter ? limiter : RateController::create(6, 0))
    , m_file(new QFile(path))
    , m_path(path)
{
    m_deviceNumber = m_limiter->registerDevice(this);
    QMutexLocker lock(&guard().mutex);
    ++guard().paths[m_path];
}

UploadDevice::~UploadDevice()
{
    // Comes first: once it returns, the limiter holds no pointer to this device, and a tick in
    // progress has finished.
    m_limiter->removeStarved(m_deviceNumber);
    {
        QMutexLocker lock(&guard().mutex);
        auto it = guard().paths.find(m_path);
        // With two devices on one path the first to go lowers the count from 2 to 1 and the path
        // stays guarded; the second erases it.
        if (it != guard().paths.end() && --it.value() <= 0)
            guard().paths.erase(it);
    }
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
}

bool UploadDevice::isGuarded(const QString &path)
{
    QMutexLocker lock(&guard().mutex);
    return guard().paths.contains(path);
}

bool UploadDevice::isSequential() const
{
    return m_file ? m_file->isSequential() : true;
}

bool UploadDevice::open(OpenMode mode)
{
    m_lastActivity = currentTimeMs();
    // The file is opened before the device, so a failure leaves the QIODevice closed.
    if (!m_file || !openWithNormalizedName(*m_file, mode))
        return false;
    // Unbuffered: every read goes through readData and thus through the limiter.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void UploadDevice::close()
{
    m_limiter->removeStarved(m_deviceNumber);
    if (m_file)
        m_file->close();
    QIODevice::close();
}

qint64 UploadDevice::pos() const
{
    return m_file ? m_file->pos() : 0;
}

qint64 UploadDevice::size() const
{
    return m_declaredSize;
}

bool UploadDevice::seek(qint64 pos)
{
    if (!m_file || !m_file->seek(pos))
        return false;
    // Seeking back lowers the progress, seeking ahead does not raise it: after 5000 bytes, seek(0)
    // gives 0 and seek(8000) keeps 5000.
    m_bytesRead = qMin(pos, m_bytesRead.load());
    return QIODevice::seek(pos);
}

bool UploadDevice::atEnd() const
{
    return !m_file || m_file->atEnd() || m_file->pos() >= m_declaredSize;
}

bool UploadDevice::reset()
{
    return seek(0);
}

qint64 UploadDevice::bytesAvailable() const
{
    if (!m_file)
        return 0;
    // If the file shrank to 800 bytes while the position is 900, the difference of -100 becomes 0.
    // The limiter is not consulted, so a read may be refused although bytes are available.
    return qMax<qint64>(0, qMin(m_file->size(), m_declaredSize) - m_file->pos());
}

bool UploadDevice::waitForReadyRead(int msecs)
{
    return m_file ? m_file->waitForReadyRead(msecs) : false;
}

void UploadDevice::announceRead()
{
    // A refused reader waits for this signal and reads nothing until it comes.
    const qint64 read = m_bytesRead.load();
    // Reads and clears the flag in one step, so a refusal that comes right after it is kept for
    // the next call.
    const bool refused = m_refusedSinceAnnounce.exchange(false);
    if (read != m_bytesAnnounced || refused) {
        m_bytesAnnounced = read;
        emit readyRead();
    }
}

qint64 UploadDevice::readData(char *data, qint64 maxSize)
{
    if (m_readClosed)
        qWarning("Read after close...");
    m_lastActivity = currentTimeMs();
    if (!isGuarded(m_path)) {
        hud().warn(QStringLiteral("Illegal read by guard"));
        return 0;
    }
    if (!m_file) {
        hud().warn(QStringLiteral("Illegal read by ptr"));
        return 0;
    }
    // Bytes past the declared size would run over the length the request announced.
    maxSize = qMin(maxSize, m_declaredSize - m_file->pos());
    // At the declared end the read stops before the limiter, so it does not count as a refusal.
    if (maxSize <= 0)
        return 0;
    const qint64 allowed = m_limiter->grant(m_deviceNumber, maxSize);
    if (allowed <= 0) {
        m_refusedSinceAnnounce = true;
        m_limiter->starvedNotification(this);
        return 0;
    }
    qint64 toRead = allowed;
    // grant returns no more than it was asked for; this check keeps the read within the caller's
    // buffer even if that changes.
    if (allowed > maxSize) {
        hud().warn(QStringLiteral("Illegal handling of starve %1 / %2").arg(allowed).arg(maxSize));
        toRead = maxSize;
    }
    m_limiter->usedNotification(this);
    const qint64 n = m_file->read(data, toRead);
    const qint64 now = currentTimeMs();
    // Zero means "not yet" in these time fields, so each is set once; the first result is kept
    // even when it is an error.
    if (m_firstReadAt == 0) {
        m_firstReadAt = now;
        m_firstReadResult = n;
    } else if (m_secondReadAt == 0) {
        m_secondReadAt = now;
    }
    if (n < 0)
        hud().warn(QStringLiteral("Invalid read by child"));
    else
        m_bytesRead += n;
    if (m_bytesRead >= m_declaredSize && m_completedAt == 0)
        m_completedAt = now;
    return n;
}

qint64 UploadDevice::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

} // namespace Hftp
