/*
 * Answers requests for images from the cache or by a network task, and reports the outcome by
 * signal. A task waits in m_pending under a number of its own until it finishes; its data is then
 * stored in the cache before success is announced, so a receiver can fetch the image at once. The
 * process-wide loader is held by a guarded pointer shared by instance(), create() and destroy().
 */
#include "imageloader.h"

#include "gettask.h"
#include "imagecache.h"
#include "logger.h"
#include "taskfactory.h"

#include <QPointer>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("IMAGELOADER"));
}

QPointer<ImageLoader> &processLoader()
{
    // QPointer turns null when the loader is deleted, so instance() gives null after destroy() and
    // create() can make a new one.
    static QPointer<ImageLoader> loader;
    return loader;
}

} // namespace

ImageLoader::ImageLoader(const QString &cacheRoot, HNetworkAccessManager *access, QObject *parent)
    : QObject(parent)
    , m_cache(new ImageCache(cacheRoot, this))
    , m_access(access)
{
}

ImageLoader::~ImageLoader()
{
    // Finished tasks have already left the hash and are deleted through deleteLater(), so none is
    // deleted twice.
    for (const Pending &p : qAsConst(m_pending))
        delete p.task;
}

ImageLoader *ImageLoader::instance()
{
    return processLoader().data();
}

ImageLoader *ImageLoader::create(const QString &cacheRoot, HNetworkAccessManager *access)
{
    // While a loader exists, the arguments are ignored and the existing one is returned.
    if (!processLoader())
        processLoader() = new ImageLoader(cacheRoot, access);
    return processLoader().data();
}

void ImageLoader::destroy()
{
    delete processLoader().data();
}

bool ImageLoader::isCached(const QString &md5, int size) const
{
    return m_cache->contains(md5, size);
}

QIcon ImageLoader::icon(const QString &md5, int size) const
{
    return m_cache->icon(md5, size);
}

QPixmap ImageLoader::pixmap(const QString &md5, int size, const QSize &scaled) const
{
    return m_cache->pixmap(md5, size, scaled);
}

void ImageLoader::load(const QString &uri, const QString &md5, int size)
{
    if (m_cache->contains(md5, size)) {
        // Queued so that the signal comes after load() has returned, as a caller may still be
        // setting itself up. The call is dropped if the loader is deleted first.
        QMetaObject::invokeMethod(
            this, [this, uri, md5] { gotImage(uri, md5); }, Qt::QueuedConnection);
        return;
    }
    if (!ImageCache::isValidMd5(md5)) {
        // No request for a preview the cache could never hold.
        QMetaObject::invokeMethod(
            this,
            [this, uri, md5, arg = QStringLiteral("Invalid checksum")] { errorLoadingImage(uri, md5, arg); },
            Qt::QueuedConnection);
        return;
    }
    Hftp::QStringHash params;
    if (size == 3) {
        params.insert(QStringLiteral("mode"), QStringLiteral("bin"));
    } else {
        params.insert(QStringLiteral("mode"), QStringLiteral("thumb"));
        params.insert(QStringLiteral("ts"), size == 2 ? QStringLiteral("WL") : QStringLiteral("WS"));
    }
    Hftp::GetTask *task = Hftp::start_task<Hftp::GetTask>(uri, m_access, params);
    // The number, not the MD5, identifies the request: two loads of one image before either is
    // stored run as separate tasks.
    const int id = m_counter++;
    connect(task, &Hftp::NetworkRequest::finished, this, [this, id]() { finished(id); });
    m_pending.insert(id, Pending { task, md5, uri, size });
}

void ImageLoader::finished(int id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        log().debug(QStringLiteral("NOPE %1 %2").arg(id).arg(m_pending.size()));
        return;
    }
    // Copied because erasing ends the iterator's life. The entry goes before any signal, so a slot
    // that calls load() or pendingCount() no longer meets this request.
    const Pending p = *it;
    m_pending.erase(it);
    const Error error = p.task->lastError();
    if (error.code() != Error::NoError) {
        emit errorLoadingImage(p.uri, p.md5, p.task->errorMessage());
    } else if (!m_cache->store(p.md5, p.size, p.task->data())) {
        emit errorLoadingImage(p.uri, p.md5, QStringLiteral("Could not store the image"));
    } else if (p.size == 3) {
        emit originalLoaded(p.md5);
    } else {
        emit gotImage(p.uri, p.md5);
    }
    // This runs from the task's own finished signal, so the task cannot be deleted on the spot.
    p.task->deleteLater();
}

void ImageLoader::forget(const QString &md5, int size)
{
    m_cache->forget(md5, size);
}
