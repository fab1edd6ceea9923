#include "remote/foldermover.h"

#include "context/rootpaths.h"
#include "filecopy.h"
#include "filerename.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "localcopy/folderdecoration.h"
#include "logger.h"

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
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("FolderMover"));
    return logger;
}

} // namespace

FolderMover::FolderMover(const QString &sourceRoot, const QString &targetRoot,
    std::shared_ptr<HIgnoreList> ignoreList, QObject *parent)
    : QObject(parent)
    , mIgnoreList(std::move(ignoreList))
{
    mResult.sourceRoot = sourceRoot;
    mResult.targetRoot = targetRoot;
}

QString FolderMover::targetFor(const QString &path) const
{
    // The prefix only, so a name that repeats the root's text keeps it.
    return rebaseBelow(QFileInfo(mResult.sourceRoot).absoluteFilePath(),
        QFileInfo(mResult.targetRoot).absoluteFilePath(), path);
}

bool FolderMover::moveOne(const QString &source, const QString &target)
{
    // Never onto an existing name: what stands there is kept.
    const int error = platform::renameNoReplace(source, target);
    if (error == 0)
        return true;
    if (error != EXDEV || pathExists(target))
        return false;
    return platform::moveAcrossDevices(source, target).ok;
}

void FolderMover::fixMarker(const QString &target)
{
    if (isDesktopIni(target)) {
        if (!resetSharedFolderIcon(parentPathOf(target)))
            log().error(QStringLiteral("Unable to reset shared folder icon %1").arg(target));
    } else if (isMarkerFile(target)) {
        setHiddenAttribute(target);
        log().trace(QStringLiteral("Hid %1").arg(target.section(QLatin1Char('/'), -1)));
    }
}

FolderMoveResult FolderMover::run()
{
    if (mResult.targetRoot == mResult.sourceRoot) {
        log().trace(QStringLiteral("Already good %1").arg(mResult.targetRoot));
        return mResult;
    }
    const QString source = QFileInfo(mResult.sourceRoot).absoluteFilePath();
    const QString target = QFileInfo(mResult.targetRoot).absoluteFilePath();
    QStringList folders;
    QStringList files;
    allSubfolders(QDir(source), &folders, &files);
    mResult.files = files.size();
    mResult.folders = folders.size();
    // A target inside the source would move the tree into itself.
    if (targetFor(source).isEmpty() || isBelowRoot(source, target)
        || (!pathExists(target) && !makePath(target))) {
        log().error(QStringLiteral("Unable to create root folder for move :S "));
        mResult.failed = true;
        return mResult;
    }
    for (const QString &folder : qAsConst(folders)) {
        const QString made = targetFor(folder);
        if (!pathExists(made) && !makePath(made))
            log().trace(QStringLiteral("Unable to mkpath %1").arg(made));
    }
    for (const QString &file : qAsConst(files)) {
        const QString moved = targetFor(file);
        const QFileInfo before(file);
        const qint64 size = before.size();
        const qint64 modifiedMs = before.lastModified().toMSecsSinceEpoch();
        if (mIgnoreList)
            mIgnoreList->addBusyPath(file, BusyLocalDelete);
        const bool ok = !moved.isEmpty() && moveOne(file, moved);
        if (mIgnoreList)
            mIgnoreList->settleDelete(file);
        if (ok && mIgnoreList)
            mIgnoreList->addOwnWrite(moved, size, modifiedMs);
        if (ok) {
            mResult.bytes += QFileInfo(moved).size();
            mResult.moved.append({ file, moved });
        } else {
            log().error(QStringLiteral("Unable to move file %1 >> %2").arg(file, moved));
            ++mResult.failedFiles;
        }
        fixMarker(moved);
        if (ok)
            log().trace(QStringLiteral("Moved file %1 %2").arg(file, moved));
    }
    // Deepest first, and only what is empty now: whatever did not move keeps
    // its folders.
    folders.append(source);
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString &folder : qAsConst(folders)) {
        if (mIgnoreList)
            mIgnoreList->addBusyPath(folder, BusyLocalDelete);
        if (::rmdir(QFile::encodeName(folder).constData()) != 0)
            ++mResult.deleteFailures;
        if (mIgnoreList)
            mIgnoreList->settleDelete(folder);
    }
    if (mResult.deleteFailures == 0)
        log().trace(QStringLiteral("Deleted tree %1").arg(source));
    else
        log().trace(QStringLiteral("unable to recursivly delete %2 source folder(s) %1")
                        .arg(mResult.sourceRoot)
                        .arg(mResult.deleteFailures));
    return mResult;
}

} // namespace HSync
