#include "remote/knowntreedelete.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "localcopy/folderdecoration.h"
#include "logger.h"
#include "pathcase.h"
#include "session/hsynccontext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HDELP"));
    return logger;
}

// Deeper trees than this are not walked (a hostile or looping tree must not
// exhaust the stack); what lies below stays.
constexpr int kMaxDepth = 512;

constexpr qint64 kRecentWriteMs = 3000;

// Files the engine itself puts into synced folders (share markers, folder
// icons, downloads in progress): never on the service, and no one's work.
bool isEngineFile(const QString &path)
{
    return isMarkerFile(path) || isDesktopIni(path) || path.endsWith(QLatin1String("/.directory"))
        || path.endsWith(QLatin1String(".harvoboxdownload"))
        || path.endsWith(QLatin1String(".harvoboxsyncstate"));
}

} // namespace

KnownTreeDelete::KnownTreeDelete(std::shared_ptr<hsynccontext> context)
    : mContext(std::move(context))
{
}

bool KnownTreeDelete::isKnownAndUnchanged(const QString &path) const
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || !mContext->database)
        return false;
    const HSyncFile row = mContext->database->getFileByLocalPath(path);
    // Discovered and uploading rows stand for content the service may not
    // hold yet; any other row whose size and time match holds what the
    // disk holds (a download in flight leaves the old version's row).
    if (!row.isValid() || row.state() == DiscoveredFileState || row.state() == UploadingFileState
        || row.differsFrom(info))
        return false;
    // The row keeps whole seconds: a save of the same size within the second
    // it recorded shows no difference, so a file written just now is
    // compared by its content.
    if (info.lastModified().msecsTo(QDateTime::currentDateTimeUtc()) > kRecentWriteMs)
        return true;
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file)
        && QString::fromLatin1(hash.result().toHex()) == row.checksum();
}

bool KnownTreeDelete::removeEntry(const QString &path, bool folder) const
{
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPath(path, BusyLocalDelete);
    const QByteArray name = QFile::encodeName(path);
    const bool removed = (folder ? ::rmdir(name.constData()) : ::unlink(name.constData())) == 0;
    const int error = errno;
    if (!removed && mContext->ignore_list)
        mContext->ignore_list->settleDelete(path);
    errno = error;
    return removed;
}

bool KnownTreeDelete::clear(const QString &folder, int depth, Outcome &outcome)
{
    const int before = outcome.kept.size() + outcome.failedFiles.size() + outcome.failedFolders.size()
        + outcome.unreadFolders.size();
    if (depth > kMaxDepth) {
        outcome.unreadFolders.append(folder);
        return false;
    }
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (entry.isSymLink() || (!entry.isDir() && !entry.isFile())) {
            outcome.kept.append(path);
        } else if (entry.isDir()) {
            clear(path, depth + 1, outcome);
        } else if (isEngineFile(path)) {
            if (!removeEntry(path, false))
                outcome.kept.append(path);
        } else if (!isKnownAndUnchanged(path)) {
            outcome.kept.append(path);
            // The service holds an older version: without its row the file
            // counts as new and goes up again.
            const HSyncFile row = mContext->database->getFileByLocalPath(path);
            if (row.isValid())
                mContext->database->deleteFile(row);
        } else if (removeEntry(path, false)) {
            ++outcome.removed;
            mContext->database->deleteFileByLocalPath(path);
        } else {
            outcome.failedFiles.append(path);
        }
    }
    if (removeEntry(folder, true)) {
        ++outcome.removed;
        return true;
    }
    const int error = errno;
    const int after = outcome.kept.size() + outcome.failedFiles.size() + outcome.failedFolders.size()
        + outcome.unreadFolders.size();
    if (error != ENOTEMPTY && error != EEXIST)
        outcome.failedFolders.append(folder);
    else if (after == before)
        outcome.unreadFolders.append(folder); // not empty, yet nothing in it was seen
    return false;
}

void KnownTreeDelete::forgetRows(const QString &folder, const Outcome &outcome)
{
    // Folders on the way to what the disk refused keep their rows, as do
    // the refused files; everything else below goes.
    QSet<QString> pinned;
    const auto pin = [&pinned, &folder](QString path) {
        while (!path.isEmpty() && !pinned.contains(path)) {
            pinned.insert(path);
            if (platform::samePath(path, folder))
                break;
            path = parentPathOf(path);
        }
    };
    for (const QString &file : outcome.failedFiles)
        pin(parentPathOf(file));
    for (const QString &path : outcome.failedFolders + outcome.unreadFolders)
        pin(path);
    HSyncFolderCache *cache = mContext->folder_cache.get();
    if (!cache)
        return;
    QStringList cached;
    for (const QString &path : cache->localPaths()) {
        if (platform::samePath(path, folder) || isBelowRoot(folder, path))
            cached.append(path);
    }
    std::sort(cached.begin(), cached.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
    });
    for (const QString &path : qAsConst(cached)) {
        if (!pinned.contains(path) && cache->contains(path) && !cache->deleteFolder(path))
            log().error(QStringLiteral("Unable to remove %1 from the folder cache").arg(path));
    }
}

void KnownTreeDelete::blockDelete(const QString &path, bool folder) const
{
    BlockIndex::addBlock(Block(folder ? BlockedDeleteFolder : BlockedDeleteFile, path));
    if (pathExists(path))
        return;
    if (!folder)
        mContext->database->deleteFileByLocalPath(path);
    else if (mContext->folder_cache && mContext->folder_cache->contains(path))
        mContext->folder_cache->deleteFolder(path);
}

KnownTreeDelete::Outcome KnownTreeDelete::deleteFolder(const QString &folder)
{
    Outcome outcome;
    clear(folder, 0, outcome);
    forgetRows(folder, outcome);
    return outcome;
}

} // namespace HSync
