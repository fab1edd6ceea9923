/*
 * Checks the configuration, clears what an earlier set-up left, then builds the new one through a
 * temporary context. Each step returns its own Error at the first failure and later steps do not
 * run. Nothing cleared is restored, so the checks that can refuse a folder have to stay ahead of
 * the removals.
 */
#include "setup/syncsetup.h"

#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "syncrootrule.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("SyncSetup"));

// Removes a file (or a link); false for a folder or a failed removal.
bool removeFile(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone; the second test lets
    // such a link still be removed. A path with nothing there counts as success, so a first set-up
    // passes.
    if (!info.exists() && !info.isSymLink())
        return true;
    // isDir() follows links as well, so a link to a folder is let through and only the link itself
    // is removed.
    if (info.isDir() && !info.isSymLink())
        return false;
    return QFile::remove(path);
}

bool removeDatabaseFiles(const QString &path)
{
    // SQLite could apply a leftover journal or WAL to a new database of the same name, so these
    // must go along with the old file. The first failure ends the loop, leaving the remaining
    // files in place.
    for (const char *suffix : { "", "-journal", "-wal", "-shm" }) {
        if (!removeFile(path + QLatin1String(suffix)))
            return false;
    }
    return true;
}

} // namespace

SyncSetup::SyncSetup(QObject *parent)
    : QObject(parent)
{
}

Error SyncSetup::start(std::shared_ptr<HSync::syncdata> config)
{
    if (!config)
        return Error(Error::InvalidRequest, QStringLiteral("Invalid database"));
    // Checked before anything is cleared: the old set-up stays as it was.
    const QString refusal = platform::syncRootRefusal(config->local);
    if (!refusal.isEmpty()) {
        log.error(QStringLiteral("Refused sync folder %1: %2").arg(config->local, refusal));
        return Error(
            Error::InvalidRequest, QStringLiteral("Refused sync folder %1: %2").arg(config->local, refusal));
    }
    if (!removeDatabaseFiles(config->databasepath))
        return Error(Error::AlreadyExists, QStringLiteral("Unable to clear old db file"));
    if (!removeFile(config->statePath()))
        return Error(Error::AlreadyExists, QStringLiteral("Unable to clear old syncstate file"));

    auto context = std::make_shared<hsynccontext>(config);
    // The cache holds the context: close() breaks that cycle and the
    // database connection on every way out.
    struct Closer
    {
        // Set up before the database is opened, so every return below runs close(). The returned
        // Error is already built by then, and this reference keeps the context alive until close()
        // has finished.
        std::shared_ptr<hsynccontext> context;
        ~Closer() { context->close(); }
    } closer { context };
    context->database = std::make_shared<HDao::HSyncDatabase>(config->databasepath, config);
    context->ignore_list = std::make_shared<HIgnoreList>();
    if (!context->database->load())
        return Error(Error::DatabaseError, QStringLiteral("Invalid database"));
    // What is synced, by name, is the user's business alone.
    QFile::setPermissions(config->databasepath, QFile::ReadOwner | QFile::WriteOwner);
    if (!QFileInfo(config->local).isDir() && !makePath(config->local)) {
        log.error(QStringLiteral("Could not create folder folder %1").arg(config->local));
        return Error(Error::DoesNotExist, QStringLiteral("Unable to create folder"));
    }
    // Needs the loaded database for the root row, and comes after the local folder is made so that
    // QFileInfo describes a folder that exists.
    context->folder_cache = std::make_shared<HSyncFolderCache>(context);
    if (!context->folder_cache->initializeRoot(SyncFolder(QFileInfo(config->local), config, config->remote)))
        return Error(Error::DatabaseError, QStringLiteral("Unable to insert sync root folder"));
    // Saved last: the old state file was removed above, so a new one is written only once the root
    // folder is in the database.
    if (!config->save(config->statePath()))
        return Error(Error::CannotCreate, QStringLiteral("Could not save syncstate"));
    qDebug().noquote() << Q_FUNC_INFO << QString::fromUtf8(config->toJson());
    return Error();
}

} // namespace HSync
