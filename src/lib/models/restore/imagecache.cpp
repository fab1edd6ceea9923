/*
 * Keeps images on disk by MD5 and size class, with one index file per class mirrored in memory.
 * The constructor loads the indexes; after that, lookups ask the memory copy and changes are
 * written through to the index file. Storing writes the image first and indexes it second, because
 * indexing a full-size file reads its size from disk. The running total of those sizes decides
 * when a purge deletes the oldest full-size files. Thumbnails are not counted and not purged.
 */
#include "imagecache.h"

#include "logger.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("IMAGELOADER"));
}

const char *const kIndexNames[3] = { "WS", "WL", "OR" };

qint64 fileSize(const QString &path)
{
    // A missing file counts as 0 bytes, so callers can add or subtract the result without a check
    // of their own.
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

ImageCache::ImageCache(const QString &root, QObject *parent)
    : QObject(parent)
    , m_root(root)
{
    setupFolders();
}

ImageCache::~ImageCache() = default;

bool ImageCache::isValidMd5(const QString &md5)
{
    // Static, so the pattern is compiled once; loading tests each index line against it.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return pattern.match(md5).hasMatch();
}

void ImageCache::setupFolders()
{
    // The paths must be set before loadIndexes(), which opens the index files and measures the
    // originals through m_folders.
    const QString base = m_root + QStringLiteral("/THUMBCACHE");
    m_indexes[0].path = base + QStringLiteral("/s");
    m_indexes[1].path = base + QStringLiteral("/l");
    m_indexes[2].path = base + QStringLiteral("/o");
    m_folders[0] = base + QStringLiteral("/cS");
    m_folders[1] = base + QStringLiteral("/cL");
    m_folders[2] = base + QStringLiteral("/cO");
    loadIndexes();
    log().trace(QStringLiteral("Loaded image cache from %1 ").arg(base));
}

ImageCache::Index *ImageCache::index(int size)
{
    // Classes count from 1 and the array from 0, so class 3 is m_indexes[2]; other numbers give
    // null.
    return size >= 1 && size <= 3 ? &m_indexes[size - 1] : nullptr;
}

QString ImageCache::path_from_md5_and_size(const QString &md5, int size) const
{
    if (size < 1 || size > 3) {
        log().error(QStringLiteral("Illegal size in path_from_md5_size %1 %2 %3")
                        .arg(m_folders[0], m_folders[1], m_folders[2]));
        log().debug(QStringLiteral("ILLEGAL SIZE IN path_from_md5_and_size() %1").arg(size));
        return QString();
    }
    if (!isValidMd5(md5))
        return QString();
    // For class 2 and an MD5 starting with "ab" this gives <root>/THUMBCACHE/cL/ab/<md5>. The
    // subfolder spreads the files over up to 256 folders per class when the digits use one letter
    // case.
    return m_folders[size - 1] + QLatin1Char('/') + md5.left(2) + QLatin1Char('/') + md5;
}

bool ImageCache::openIndex(int size)
{
    Index *idx = index(size);
    if (!idx)
        return false;
    // An index stays open once opened, so repeated calls cost nothing.
    if (idx->file)
        return true;
    // QFile does not create missing folders. Append mode puts each write at the end, wherever
    // reading left the position.
    QDir().mkpath(QFileInfo(idx->path).path());
    auto file = std::make_unique<QFile>(idx->path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    // Handed over after a successful open, so a non-null file is an open one and a failed open is
    // tried again on the next call.
    idx->file = std::move(file);
    return true;
}

void ImageCache::loadIndexes()
{
    // The order the indexes were always read in: WL, WS, OR.
    for (int size : { 2, 1, 3 }) {
        Index *idx = index(size);
        // Opening would create the file, so an index that does not exist yet is left alone.
        if (!QFile::exists(idx->path))
            continue;
        if (!openIndex(size)) {
            log().debug(QStringLiteral("Could not open %1 file for cache load")
                            .arg(QLatin1String(kIndexNames[size - 1])));
            continue;
        }
        // Append mode opens at the end of the file; without this no line would be read.
        idx->file->seek(0);
        bool stale = false;
        while (!idx->file->atEnd()) {
            const QString md5 = QString::fromLatin1(idx->file->readLine()).trimmed();
            if (!isValidMd5(md5)) {
                // Blank lines are skipped too, but do not by themselves cause a rewrite.
                stale = stale || !md5.isEmpty();
                continue;
            }
            if (size == 3) {
                // A repeated original must not reach the total a second time. Its first position
                // in the list decides its age.
                if (m_originalSet.contains(md5)) {
                    stale = true;
                    continue;
                }
                m_originals.append(md5);
                m_originalSet.insert(md5);
                // The size comes from the file itself, as the index holds MD5s alone. A listed
                // file that is gone adds 0 but stays listed.
                m_total += fileSize(path_from_md5_and_size(md5, 3));
            } else {
                QSet<QString> &set = size == 1 ? m_small : m_large;
                stale = stale || set.contains(md5);
                set.insert(md5);
            }
        }
        idx->file->seek(idx->file->size());
        // Lines no MD5 fills, and repeats, are dropped from the file too.
        if (stale)
            rewriteIndex(size);
    }
    // Checked after the whole index is read, when the total is complete and the order of age is
    // known.
    if (m_total > kOriginalLimit)
        preparePurge();
}

bool ImageCache::contains(const QString &md5, int size) const
{
    // Answers from memory without looking at the disk, so an image file deleted by someone else
    // still counts as present.
    switch (size) {
    case 1:
        return m_small.contains(md5);
    case 2:
        return m_large.contains(md5);
    case 3:
        return m_originalSet.contains(md5);
    default:
        return false;
    }
}

bool ImageCache::store(const QString &md5, int size, const QByteArray &bytes)
{
    // An unknown class or a malformed MD5 gives an empty path and is refused before anything is
    // written.
    const QString path = path_from_md5_and_size(md5, size);
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log().error(QStringLiteral("Could not save file thumbcache %1 - %2 %3").arg(path, md5).arg(size));
        return false;
    }
    const qint64 written = file.write(bytes);
    // write() may just fill a buffer; flushing here brings out a full disk while the result can
    // still be checked.
    const bool flushed = file.flush();
    file.close();
    if (written != bytes.size() || !flushed) {
        log().error(QStringLiteral("Written amount of data differs from amount of data %1 != %2 - %3")
                        .arg(written)
                        .arg(bytes.size())
                        .arg(md5));
        // A partly written image must not stay behind under a valid name. Returning here also
        // skips addToIndex().
        file.remove();
        return false;
    }
    // Must follow the write, since the size of a full-size file is read back from disk.
    addToIndex(md5, size);
    return true;
}

void ImageCache::addToIndex(const QString &md5, int size)
{
    Index *idx = index(size);
    if (!idx || !isValidMd5(md5))
        return;
    // Opened before the lists change, so no new entry is held in memory when there is no index to
    // write it to.
    if (!openIndex(size)) {
        log().error(QStringLiteral("Could add file thumbcacheIndex%1 %2 - %3")
                        .arg(QLatin1String(kIndexNames[size - 1]), md5)
                        .arg(size));
        return;
    }
    if (size == 3) {
        const QString path = path_from_md5_and_size(md5, 3);
        if (m_originalSet.contains(md5)) {
            // The same content stored again: its old size no longer counts.
            m_originals.removeOne(md5);
            m_originals.append(md5);
            // The MD5 has moved to the newest end of the list. Appending a line could not move the
            // old one, so the index is written anew.
            rewriteIndex(3);
            return;
        }
        m_originals.append(md5);
        m_originalSet.insert(md5);
        m_total += fileSize(path);
    } else {
        QSet<QString> &set = size == 1 ? m_small : m_large;
        // A thumbnail already listed needs no second line; its image file was replaced in place.
        if (set.contains(md5))
            return;
        set.insert(md5);
    }
    idx->file->write(md5.toLatin1() + '\n');
    idx->file->flush();
    // The marked bytes are those already chosen for deletion, so the difference is what would
    // remain once they are gone.
    if (size == 3 && m_total - m_marked > kOriginalLimit)
        preparePurge();
}

void ImageCache::rewriteIndex(int size)
{
    Index *idx = index(size);
    // Closing comes first: some platforms refuse to delete an open file, and openIndex() would
    // return early while the old one is still set.
    idx->file.reset();
    QFile::remove(idx->path);
    if (!openIndex(size)) {
        log().debug(QStringLiteral("Could not open %1 Cache file for purging")
                        .arg(QLatin1String(kIndexNames[size - 1])));
        return;
    }
    QByteArray lines;
    // Originals are written oldest first, which is how their age survives a restart. Thumbnails
    // come in whatever order the set gives, and nothing here depends on it.
    const QStringList entries
        = size == 3 ? m_originals : QStringList((size == 1 ? m_small : m_large).values());
    for (const QString &md5 : entries)
        lines += md5.toLatin1() + '\n';
    idx->file->write(lines);
    idx->file->flush();
}

void ImageCache::forget(const QString &md5, int size)
{
    Index *idx = index(size);
    if (!idx)
        return;
    // Null means the index was not opened yet or could not be reopened after a rewrite.
    if (!idx->file) {
        log().error(QStringLiteral("Invalid %1cache entry when no cache :S %2")
                        .arg(QLatin1String(kIndexNames[size - 1]), md5));
        return;
    }
    if (size == 3) {
        // An MD5 that is not listed leaves the total and the index file untouched.
        if (!m_originalSet.remove(md5))
            return;
        m_originals.removeOne(md5);
        // The file stays on disk but no longer counts against the limit.
        m_total -= fileSize(path_from_md5_and_size(md5, 3));
    } else if (!(size == 1 ? m_small : m_large).remove(md5)) {
        return;
    }
    rewriteIndex(size);
}

void ImageCache::preparePurge()
{
    // Marks from the oldest until the rest fits. With 210000000 bytes in total, none marked and an
    // oldest file of 5000000, one mark leaves 205000000, below the limit of 209715200, and the
    // loop stops.
    for (const QString &md5 : qAsConst(m_originals)) {
        if (m_total - m_marked <= kOriginalLimit)
            break;
        // Left over from a purge that could not delete it; its bytes are already in m_marked and
        // must not be added twice.
        if (m_purge.contains(md5))
            continue;
        const QString path = path_from_md5_and_size(md5, 3);
        if (!QFile::exists(path))
            log().debug(QStringLiteral("ERROR WHILE PREPARING PURGE"));
        // A missing file counts nothing; its line goes with the purge.
        m_purge.append(md5);
        m_marked += fileSize(path);
    }
    // Runs after the loop because it removes entries from the list the loop walks.
    purge();
}

void ImageCache::purge()
{
    QStringList kept;
    for (const QString &md5 : qAsConst(m_purge)) {
        const QString path = path_from_md5_and_size(md5, 3);
        // Measured before the file is removed, as it would count 0 afterwards.
        const qint64 size = fileSize(path);
        if (QFile::exists(path) && !QFile::remove(path)) {
            log().debug(QStringLiteral("ERROR COULD NOT PURGE FILE"));
            // A file that cannot be deleted keeps its list entry, its bytes and its mark, and is
            // tried again at the next purge.
            kept.append(md5);
            continue;
        }
        m_total -= size;
        m_marked -= size;
        m_originals.removeOne(md5);
        m_originalSet.remove(md5);
    }
    m_purge = kept;
    // With nothing left marked, this clears any difference between the sizes measured when marking
    // and when deleting.
    if (m_purge.isEmpty())
        m_marked = 0;
    rewriteIndex(3);
}

QImage ImageCache::image(const QString &md5, int size) const
{
    // Goes straight to the disk without asking the index, so a file that was forgotten but not
    // deleted can still be read.
    const QString path = path_from_md5_and_size(md5, size);
    if (path.isEmpty()) {
        log().error(QStringLiteral("Could not generate path for icon %1 - %2").arg(md5).arg(size));
        return QImage();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("Could not open file %1 - %2 %3").arg(path, md5).arg(size));
        return QImage();
    }
    const QByteArray bytes = file.readAll();
    // Logged but not returned early: decoding no bytes gives a null image, which the callers check
    // for.
    if (bytes.isEmpty())
        log().error(QStringLiteral("Read 0 byte image from disk...."));
    // The service sends JPEG; any format the toolkit reads is taken.
    return QImage::fromData(bytes);
}

QIcon ImageCache::icon(const QString &md5, int size) const
{
    // An image not in the index gives an empty icon quietly, where pixmap() would try the file and
    // log an error.
    if (!contains(md5, size))
        return QIcon();
    const QImage decoded = image(md5, size);
    return decoded.isNull() ? QIcon() : QIcon(QPixmap::fromImage(decoded));
}

QPixmap ImageCache::pixmap(const QString &md5, int size, const QSize &scaled) const
{
    const QImage decoded = image(md5, size);
    if (decoded.isNull())
        return QPixmap();
    // The result fits inside the given size: a 400x300 image scaled to 100x100 becomes 100x75.
    return QPixmap::fromImage(decoded.scaled(scaled, Qt::KeepAspectRatio, Qt::FastTransformation));
}
