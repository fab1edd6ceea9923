/*
 * Opens a session's sync database and, when the file check finds it broken, moves the file aside
 * and tries once more with a new one. open() returns an error unless a database was loaded, and
 * tells through *rebuilt whether it replaced a broken one. startAnew() does the rest of a rebuild:
 * it clears the last confirmed notification and posts a tray message. The two share no state, so
 * the caller has to hand the reason from one to the other.
 */
#include "manager/sessiondatabase.h"

#include "applicationstate.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "db/syncdatabasecheck.h"
#include "logger.h"

#include <QCoreApplication>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));
} // namespace

Error SessionDatabase::open(
    const std::shared_ptr<syncdata> &d, std::shared_ptr<HDao::HSyncDatabase> *database, Rebuild *rebuilt)
{
    *rebuilt = Rebuild::None;
    // Emptied first, so that a failure to move the file aside also leaves the caller without a
    // database.
    database->reset();
    if (HDao::checkDatabaseFile(d->databasepath) == HDao::DatabaseFileState::Broken) {
        const Error aside = setAside(*d);
        if (aside.code() != Error::NoError)
            return aside;
        *rebuilt = Rebuild::Unreadable;
    }
    *database = std::make_shared<HDao::HSyncDatabase>(d->databasepath, d);
    if ((*database)->load())
        return Error();
    log.error(QStringLiteral("Unable to setup sync database: %1").arg(d->databasepath));
    // One replacement per call: if a file made anew does not load either, or the file that failed
    // is not broken, it stays where it is and the call fails. *rebuilt may already say Unreadable
    // by then, so the returned error has to be looked at first.
    if (*rebuilt != Rebuild::None
        || HDao::checkDatabaseFile(d->databasepath) != HDao::DatabaseFileState::Broken) {
        database->reset();
        return Error(Error::DatabaseError, QStringLiteral("Invalid database"));
    }
    // The object that failed to load is let go before its file is moved.
    database->reset();
    const Error aside = setAside(*d);
    if (aside.code() != Error::NoError)
        return aside;
    *database = std::make_shared<HDao::HSyncDatabase>(d->databasepath, d);
    if (!(*database)->load()) {
        log.error(QStringLiteral("Unable to setup sync database: %1").arg(d->databasepath));
        database->reset();
        return Error(Error::DatabaseError, QStringLiteral("Invalid database"));
    }
    *rebuilt = Rebuild::Unreadable;
    return Error();
}

Error SessionDatabase::setAside(const syncdata &d)
{
    const QString aside = HDao::setBrokenDatabaseAside(d.databasepath);
    // An empty name means the move failed; the error keeps open() from making a new database at
    // the same path.
    if (aside.isEmpty()) {
        log.error(QStringLiteral("Unable to move the broken sync database %1 aside").arg(d.databasepath));
        return Error(Error::DatabaseError, QStringLiteral("Invalid database"));
    }
    log.warn(QStringLiteral("The sync database could not be read; kept as %1").arg(aside));
    return Error();
}

void SessionDatabase::startAnew(syncdata &d, Rebuild why)
{
    // open() itself reports None or Unreadable; MissingOrEmpty has to be found and passed in by
    // the caller.
    if (why == Rebuild::None)
        return;
    const bool unreadable = why == Rebuild::Unreadable;
    log.warn(
        QStringLiteral("The sync database %1 %2. Rebuilding it from the sync folder and the service")
            .arg(d.databasepath,
                unreadable ? QStringLiteral("could not be read") : QStringLiteral("was missing or empty")));
    d.last_confirmed = HUuid();
    // The texts are the sync manager's, where the user meets them.
    const QString title = QCoreApplication::translate("HSync::HSyncManager", "Sync is checking all files");
    const QString what = unreadable ? QCoreApplication::translate(
                             "HSync::HSyncManager", "The sync database could not be read and was made anew.")
                                    : QCoreApplication::translate("HSync::HSyncManager",
                                        "The sync database was missing or empty and was made anew.");
    const QString next = QCoreApplication::translate("HSync::HSyncManager",
        "Sync compares the sync folder %1 with the service again: files may be downloaded or "
        "uploaded, nothing is deleted. Nothing needs to be done.")
                             .arg(d.local);
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(title, what + QLatin1Char(' ') + next, {}, Harvo::TrayMessage::Notice));
}

} // namespace HSync
