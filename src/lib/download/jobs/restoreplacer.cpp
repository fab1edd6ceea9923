#include "jobs/restoreplacer.h"

#include "filesystem.h"
#include "logger.h"

#include <QFile>
#include <QFileInfo>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("JMW"));
    return logger;
}

// Conflict names tried before a restore gives up on a folder full of them.
constexpr int MaxConflictNames = 1000;

bool sameContent(const QString &path, qint64 size, const QString &md5)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != size)
        return false;
    return size == 0 || fileMd5(path).compare(md5, Qt::CaseInsensitive) == 0;
}

} // namespace

RestorePlacer::Placed RestorePlacer::place(
    const QString &temporary, const QString &wanted, qint64 size, const QString &md5)
{
    Placed placed;
    if (temporary == wanted) {
        // Written at its name by a download that only creates a file there (a request queued
        // before temporary names): already in place.
        placed.path = wanted;
        if (!QFileInfo(wanted).isFile())
            placed.error
                = Error(Error::DoesNotExist, QStringLiteral("The restored %1 is missing").arg(wanted));
        return placed;
    }
    if (!QFileInfo(temporary).isFile()) {
        placed.error
            = Error(Error::DoesNotExist, QStringLiteral("The restored data of %1 is missing").arg(wanted));
        return placed;
    }
    QString candidate = wanted;
    for (int i = 0; i <= MaxConflictNames; ++i) {
        // A rename that never replaces: a file that appears meanwhile is kept too.
        if (!pathExists(candidate)) {
            if (renameFile(temporary, candidate)) {
                placed.path = candidate;
                placed.beside = candidate != wanted;
                return placed;
            }
            if (!pathExists(candidate)) {
                // Not a name taken meanwhile: another name would fail the same way.
                placed.error = Error(Error::CannotCreate,
                    QStringLiteral("Unable to move the restored file to %1").arg(candidate));
                return placed;
            }
        }
        if (candidate == wanted && sameContent(wanted, size, md5)) {
            QFile::remove(temporary);
            placed.path = wanted;
            log().trace(QStringLiteral("%1 already holds the restored content").arg(wanted));
            return placed;
        }
        if (!QFileInfo(temporary).isFile())
            break;
        candidate = conflictedPath(candidate);
    }
    log().warn(QStringLiteral("Unable to place the restored %1 beside the file there").arg(wanted));
    placed.error = Error(Error::AlreadyExists, QStringLiteral("No free name for %1").arg(wanted));
    return placed;
}
